'use strict';

// Behaviours that both APIs share beyond the original definition: only
// regular files are read, a file that shrinks is an error, a relative path
// is fixed at the call, a path with a lone surrogate is refused, and long
// lists are copied in flat memory.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { MINIMAL, DLCChecksum, checksumOf, callChecksum, oracle, tempDir, runFixture } = require('./helpers');
const { checksum } = require('dlc-checksum/promises');

const dir = tempDir();

test('a FIFO and /dev/zero (on Windows: NUL) feed nothing and never block, through both APIs', () => {
  let paths = ['NUL'];
  if (process.platform !== 'win32') {
    const fifo = path.join(dir, 'fifo');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    paths = [fifo, '/dev/zero'];
  }
  const child = runFixture('special-files.js', { args: paths, timeout: 30_000 });
  assert.equal(child.signal, null, 'timed out: a special file was read');
  assert.equal(child.status, 0, child.stderr);
  const plain = oracle({ name: 'n', vesk_id: 'v', affects_checksum: true });
  assert.deepEqual(JSON.parse(child.stdout), paths.flatMap(() => [plain, plain]));
});

test('a file that shrinks while it is read is a read error', async () => {
  const file = path.join(dir, 'shrinking.bin');
  fs.writeFileSync(file, Buffer.alloc(256 << 20, 1));
  let truncated = false;
  const shrink = () => {
    if (!truncated) fs.truncateSync(file, 1000);
    truncated = true;
  };
  await assert.rejects(checksum({ ...MINIMAL, absolute_path: file }, { onProgress: shrink }), {
    name: 'Error',
    message: `cannot read DLC file ${file}: it changed while being read`,
  });
  assert.ok(truncated);
});

test('a relative absolute_path is resolved at the call, not when the pool opens it', async (t) => {
  const [first, second] = ['first', 'second'].map((name) => {
    const folder = path.join(dir, name);
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'pack.bin'), name);
    return folder;
  });
  const expected = oracle(MINIMAL, { fileContent: Buffer.from('first') });
  const saved = process.cwd();
  t.after(() => process.chdir(saved));
  const dlc = { ...MINIMAL, absolute_path: 'pack.bin' };
  for (const call of [(d) => checksumOf(d), (d) => checksum(d)]) {
    process.chdir(first);
    const pending = call(dlc);
    process.chdir(second);
    assert.equal(await pending, expected);
  }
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

test('a sparse list of length 2^23 is copied in flat memory', () => {
  const child = runFixture('sparse-list.js', { timeout: 120_000 });
  assert.equal(child.status, 0, child.stderr);
  const { checksum: result, growth } = JSON.parse(child.stdout);
  assert.equal(result, oracle({ name: 'n', vesk_id: 'v', affects_checksum: true, dependencies: ['last'] }));
  assert.ok(growth < 16 << 20, `peak memory grew by ${growth} bytes`);
});
