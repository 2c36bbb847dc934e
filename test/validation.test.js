'use strict';

// DLCChecksum's arguments and the DLC object's required properties: each
// failure's TypeError, what is accepted, the reads in their order, and an
// absolute_path that would name another file refused by both APIs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { MINIMAL, DLCChecksum, mustNotCall, checksumOf, callChecksum, oracle, tempDir } = require('./helpers');
const { checksum } = require('dlc-checksum/promises');

const dir = tempDir();

const TWO_PARAMETERS = 'Expected two parameters: DLC Object and Callback function';
const DLC_OBJECT = 'Expected a DLC Object as the first parameter';
const CALLBACK = 'Expected a callback function as the second parameter';
const NAME = 'Missing [name:string] property in DLC object';
const VESK_ID = 'Missing [vesk_id:string] property in DLC object';
const AFFECTS = 'Missing [affects_checksum:string] property in DLC object';

const cb = () => {};
// defineProperty, since a function's own `name` is read-only.
const withRequired = (target) => {
  for (const [key, value] of Object.entries(MINIMAL)) Object.defineProperty(target, key, { value });
  return target;
};

// Each row: the arguments (the callback slot is replaced by mustNotCall when
// it holds `cb`) and the TypeError message.
const failures = [
  ['no arguments', [], TWO_PARAMETERS],
  ['one argument', [MINIMAL], TWO_PARAMETERS],
  ['three valid-looking arguments', [MINIMAL, cb, cb], TWO_PARAMETERS],
  ['both arguments wrong: the first wins', [1, 2], DLC_OBJECT],
  ['null as the DLC object', [null, cb], DLC_OBJECT],
  ['undefined as the DLC object', [undefined, cb], DLC_OBJECT],
  ['a string as the DLC object', ['{"name":"n"}', cb], DLC_OBJECT],
  ['a valid object and no function', [MINIMAL, {}], CALLBACK],
  ['a valid object and null', [MINIMAL, null], CALLBACK],
  ['an empty array', [[], cb], NAME],
  ['a function: its own name passes, vesk_id is missing', [function dlc() {}, cb], VESK_ID],
  ['neither name nor vesk_id', [{ affects_checksum: true }, cb], NAME],
  ['name is a number', [{ ...MINIMAL, name: 1 }, cb], NAME],
  ['name is a String object', [{ ...MINIMAL, name: new String('n') }, cb], NAME],
  ['vesk_id missing', [{ name: 'n', affects_checksum: true }, cb], VESK_ID],
  ['vesk_id is null', [{ ...MINIMAL, vesk_id: null }, cb], VESK_ID],
  ['affects_checksum missing', [{ name: 'n', vesk_id: 'v' }, cb], AFFECTS],
  ['affects_checksum is "true"', [{ ...MINIMAL, affects_checksum: 'true' }, cb], AFFECTS],
  ['affects_checksum is 1', [{ ...MINIMAL, affects_checksum: 1 }, cb], AFFECTS],
  ['affects_checksum is a Boolean object', [{ ...MINIMAL, affects_checksum: new Boolean(true) }, cb], AFFECTS],
  ['absolute_path contains U+0000', [{ ...MINIMAL, absolute_path: '/games/a.bin\u0000.sig' }, cb],
    'Invalid [absolute_path:string] property in DLC object: it contains a zero byte', ],
];

for (const [what, args, message] of failures) {
  test(`throws TypeError: ${what}`, () => {
    const callArgs = args.map((arg) => (arg === cb ? mustNotCall() : arg));
    assert.throws(() => DLCChecksum(...callArgs), (error) => {
      assert.ok(error instanceof TypeError);
      assert.equal(error.message, message);
      // As specified: a message, and no code.
      assert.equal(error.code, undefined);
      return true;
    });
  });
}

const accepted = [
  ['an empty name', { ...MINIMAL, name: '' }],
  ['affects_checksum false', { ...MINIMAL, affects_checksum: false }],
  ['a function carrying the properties', withRequired(function dlc() {})],
  ['an array carrying the properties', withRequired([])],
  ['inherited properties', Object.create(MINIMAL)],
  ['getters', { get name() { return 'n'; }, get vesk_id() { return 'v'; }, get affects_checksum() { return true; } }],
];

for (const [what, dlc] of accepted) {
  test(`accepts ${what}`, async () => {
    const checksum = await checksumOf(dlc);
    assert.equal(checksum, oracle({ name: dlc.name, vesk_id: dlc.vesk_id, affects_checksum: dlc.affects_checksum }));
  });
}

test('a getter that throws during validation makes the call throw that very value', () => {
  for (const key of ['name', 'vesk_id', 'affects_checksum']) {
    const thrown = { reason: `bad ${key}` };
    const dlc = { ...MINIMAL };
    Object.defineProperty(dlc, key, {
      get() {
        throw thrown;
      },
    });
    assert.throws(() => DLCChecksum(dlc, mustNotCall()), (error) => error === thrown);
  }
});

test('the second read of a required text must succeed too', () => {
  const thrown = new Error('second read');
  let reads = 0;
  const dlc = {
    ...MINIMAL,
    get vesk_id() {
      if (++reads === 2) throw thrown;
      return 'v';
    },
  };
  assert.throws(() => DLCChecksum(dlc, mustNotCall()), (error) => error === thrown);
  assert.equal(reads, 2);
});

test('properties are read in the specified order', async () => {
  const reads = [];
  const dlc = new Proxy(
    { ...MINIMAL, dependencies: ['d'], replace_targets: ['r'] },
    {
      get(target, key, receiver) {
        reads.push(key);
        return Reflect.get(target, key, receiver);
      },
    },
  );
  await checksumOf(dlc);
  assert.deepEqual(reads, [
    'name', 'name', 'vesk_id', 'vesk_id', 'affects_checksum',
    'name', 'path', 'absolute_path', 'steam_id', 'vesk_id', 'rail_id', 'affects_checksum',
    'dependencies', 'replace_targets',
  ]);
});

test('an absolute_path with a lone surrogate is refused by both APIs', async () => {
  const message = 'Invalid [absolute_path:string] property in DLC object: it contains a lone UTF-16 surrogate';
  for (const absolutePath of ['/tmp/a\ud800b', '/tmp/\udc00', `/tmp/x\ud83d`]) {
    const dlc = { ...MINIMAL, absolute_path: absolutePath };
    assert.throws(() => DLCChecksum(dlc, () => {}), { name: 'TypeError', message });
    await assert.rejects(checksum(dlc), { name: 'TypeError', message });
  }
  // A pair is a character like any other; other fields keep their conversion.
  const pair = path.join(dir, 'pack-\ud83d\ude00.bin');
  fs.writeFileSync(pair, 'x');
  assert.equal(await checksumOf({ ...MINIMAL, absolute_path: pair }), oracle(MINIMAL, { fileContent: Buffer.from('x') }));
  const { args } = await callChecksum({ ...MINIMAL, path: 'a\ud800' });
  assert.equal(args[0], oracle({ ...MINIMAL, path: 'a\ud800' }));
});
