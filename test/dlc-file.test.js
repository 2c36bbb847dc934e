'use strict';

// What of a DLC's file a checksum reads, through both APIs: only a regular
// file (a FIFO or a device is never opened for reading), a file that ends
// before its size at open is an error, and a relative path is fixed at the
// call. (checksumAll reads files through the same code: batch.test.js and
// dlc-object.test.js.)
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { MINIMAL, SKIP, checksumOf, callChecksum, oracle, tempDir, runFixture } = require('./helpers');
const { checksum, checksumAll } = require('dlc-checksum/promises');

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

// A sysfs attribute reports 4096 bytes at open and reads a few: it ends
// before its size at open, as a file truncated while it is read does, with
// no race to win. The truncation itself, at a point the test chooses, is
// tested natively (dlc_file_test.cc, lane_set_test.cc).
test('a file that ends before its size at open is a read error, through every API', { skip: SKIP.noSysfs }, async () => {
  const file = '/sys/devices/system/cpu/online';
  assert.equal(fs.statSync(file).size, 4096);
  const message = `cannot read DLC file ${file}: it changed while being read`;
  const dlc = { ...MINIMAL, absolute_path: file };
  await assert.rejects(checksum(dlc), { name: 'FileReadError', message, code: 'ERR_FILE_CHANGED', path: file });
  const [batched] = await checksumAll([dlc]);
  assert.equal(batched.message, message);
  assert.equal(batched.code, 'ERR_FILE_CHANGED');
  const { self, args } = await callChecksum(dlc);
  assert.deepEqual(self, {});
  assert.equal(args[0].message, message);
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

// Past Windows' MAX_PATH (260): the add-on opens it as Node's fs does
// (\\?\ on Windows), through every API, with a verification cache beside
// it (looked for there; the file, changed just now, is not stored).
test('a path of over 300 characters is read through every API', async () => {
  let folder = dir;
  for (let i = 0; folder.length < 320; i++) folder = path.join(folder, `${'long-folder-name-'.repeat(3)}${i}`);
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'season-pass.pak');
  const content = Buffer.from('a DLC far down');
  fs.writeFileSync(file, content);
  const dlc = { ...MINIMAL, absolute_path: file };
  const expected = oracle(dlc, { fileContent: content });
  assert.ok(file.length > 300);
  assert.equal(await checksum(dlc, { requireFile: true }), expected);
  assert.deepEqual((await callChecksum(dlc)).args, [expected]);
  const cache = path.join(folder, 'verify.cache');
  assert.deepEqual(await checksumAll([dlc], { requireFile: true, cache }), [expected]);
});
