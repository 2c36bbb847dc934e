'use strict';

// Inputs written to break the add-on: each must end in the specified
// exception or checksum, never in a crash.
const test = require('node:test');
const assert = require('node:assert/strict');
const { MINIMAL, DLCChecksum, mustNotCall, checksumOf, oracle } = require('./helpers');

function throwingGetter(key, thrown, base = MINIMAL) {
  const dlc = { ...base };
  Object.defineProperty(dlc, key, {
    enumerable: true,
    get() {
      throw thrown;
    },
  });
  return dlc;
}

const revoked = Proxy.revocable({}, {});
revoked.revoke();

// Each row: the DLC object and a check of the exception the call throws.
const throwing = [
  ['a getter on absolute_path throws', throwingGetter('absolute_path', 'plain string thrown'),
    (e) => e === 'plain string thrown'],
  ['a getter on replace_targets throws', throwingGetter('replace_targets', 42), (e) => e === 42],
  ['a Proxy get trap throws', new Proxy({ ...MINIMAL }, {
    get(target, key) {
      if (key === 'steam_id') throw new RangeError('trap');
      return target[key];
    },
  }), (e) => e instanceof RangeError && e.message === 'trap'],
  ['a revoked Proxy', revoked.proxy, (e) => e instanceof TypeError && /revoked/.test(e.message)],
  ['a Symbol as steam_id', { ...MINIMAL, steam_id: Symbol('s') },
    (e) => e instanceof TypeError && /symbol/i.test(e.message)],
  ['a Symbol as rail_id', { ...MINIMAL, rail_id: Symbol('r') },
    (e) => e instanceof TypeError && /symbol/i.test(e.message)],
  ['a toString that throws', { ...MINIMAL, steam_id: { toString() { throw new SyntaxError('ts'); } } },
    (e) => e instanceof SyntaxError && e.message === 'ts'],
  ['an array element getter that throws', (() => {
    const list = ['a'];
    Object.defineProperty(list, 1, { get() { throw new EvalError('element'); } });
    return { ...MINIMAL, dependencies: list };
  })(), (e) => e instanceof EvalError],
];

for (const [what, dlc, check] of throwing) {
  test(`throws: ${what}`, () => {
    assert.throws(() => DLCChecksum(dlc, mustNotCall()), check);
  });
}

test('an array that grows while it is read is read to its new length', async () => {
  const list = ['a'];
  Object.defineProperty(list, 1, {
    get() {
      list.push('late');
      return 'b';
    },
  });
  assert.equal(await checksumOf({ ...MINIMAL, dependencies: list }),
    oracle({ ...MINIMAL, dependencies: ['a', 'b', 'late'] }));
});

test('an array that shrinks while it is read stops at its new length', async () => {
  const list = ['a', 'b', 'c', 'd'];
  Object.defineProperty(list, 1, {
    configurable: true,
    get() {
      list.length = 2;
      return 'b';
    },
  });
  assert.equal(await checksumOf({ ...MINIMAL, replace_targets: list }),
    oracle({ ...MINIMAL, replace_targets: ['a', 'b'] }));
});

test('String wrapper objects are no texts', async () => {
  assert.throws(() => DLCChecksum({ ...MINIMAL, vesk_id: new String('v') }, mustNotCall()),
    { name: 'TypeError', message: 'Missing [vesk_id:string] property in DLC object' });
  assert.equal(await checksumOf({ ...MINIMAL, steam_id: new String('77') }), oracle({ ...MINIMAL, steam_id: '77' }));
});

test('10 MB texts', async () => {
  const big = 'x\u00e9'.repeat(3_500_000);
  const dlc = { ...MINIMAL, name: big, dependencies: [big] };
  assert.equal(await checksumOf(dlc), oracle(dlc));
});
