'use strict';

// The promise API's checksum(): its result, its rejections for bad input
// and read errors, and its ES module export.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { ROOT, MINIMAL, SKIP, DLCChecksum, oracle } = require('./helpers');
const { checksum, checksumAll } = require('dlc-checksum/promises');

test('checksum resolves with the checksum', async () => {
  const dlc = { ...MINIMAL, steam_id: 5, dependencies: ['a'] };
  assert.equal(await checksum(dlc), oracle({ ...MINIMAL, steam_id: '5', dependencies: ['a'] }));
});

// Bad input rejects, with the TypeError that DLCChecksum throws.
const invalid = [
  ['no DLC object', undefined],
  ['null', null],
  ['missing name', { vesk_id: 'v', affects_checksum: true }],
  ['affects_checksum as a string', { ...MINIMAL, affects_checksum: 'true' }],
  ['U+0000 in absolute_path', { ...MINIMAL, absolute_path: '/a\u0000b' }],
];

for (const [what, dlc] of invalid) {
  test(`checksum rejects, without throwing: ${what}`, async () => {
    let thrown;
    try {
      DLCChecksum(dlc, () => {});
    } catch (error) {
      thrown = error;
    }
    assert.ok(thrown instanceof TypeError);
    let promise;
    assert.doesNotThrow(() => {
      promise = checksum(dlc);
    });
    await assert.rejects(promise, (error) => error instanceof TypeError && error.message === thrown.message);
  });
}

// With Node's error properties, so that callers can test `code`.
test('checksum and checksumAll reject with the read error and its code', { skip: SKIP.noReadError }, async () => {
  const expected = {
    name: 'FileReadError',
    message: 'cannot read DLC file /proc/self/mem: Input/output error',
    code: 'EIO',
    syscall: 'read',
    path: '/proc/self/mem',
  };
  const dlc = { ...MINIMAL, absolute_path: '/proc/self/mem' };
  await assert.rejects(checksum(dlc), expected);
  const [result] = await checksumAll([dlc]);
  assert.ok(result instanceof Error);
  assert.deepEqual({ name: result.name, message: result.message, code: result.code, syscall: result.syscall, path: result.path }, expected);
});

test('ES modules get the named export', () => {
  const script =
    "import { checksum } from 'dlc-checksum/promises';" +
    `console.log(await checksum(${JSON.stringify(MINIMAL)}));`;
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: ROOT, encoding: 'utf8' });
  assert.equal(child.stderr, '');
  assert.equal(child.stdout.trim(), oracle(MINIMAL));
});
