'use strict';

// The install folder: `cwd` for checksum, checksumAll and verifyAll, which
// relative absolute_paths and a relative cache path resolve against, and a
// missing path that looks like a Windows path, which says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { MINIMAL, tempDir } = require('./helpers');
const { checksum, checksumAll, verifyAll } = require('dlc-checksum/promises');

const install = tempDir();
fs.writeFileSync(path.join(install, 'pack.bin'), 'the pack');
const relative = { ...MINIMAL, absolute_path: 'pack.bin' };
const absolute = { ...MINIMAL, absolute_path: path.join(install, 'pack.bin') };

// Each function with cwd, the install folder given absolute and relative to
// the working folder (which holds no pack.bin): the file is found there.
const CALLS = {
  checksum: (dlc, options) => checksum(dlc, { requireFile: true, ...options }),
  checksumAll: async (dlc, options) => {
    const [result] = await checksumAll([dlc], { requireFile: true, ...options });
    if (result instanceof Error) throw result;
    return result;
  },
  verifyAll: async (dlc, options) => {
    const expected = await checksum(absolute);
    const [verdict] = await verifyAll([{ ...dlc, checksum: expected }], options);
    if (verdict.error) throw verdict.error;
    assert.equal(verdict.status, 'ok');
    return verdict.checksum;
  },
};

test('cwd: relative absolute_paths resolve against it in every function', async () => {
  assert.equal(fs.existsSync(path.resolve('pack.bin')), false, 'the working folder holds no pack.bin');
  const expected = await checksum(absolute);
  for (const [name, call] of Object.entries(CALLS)) {
    await assert.rejects(call(relative, {}), { code: 'ENOENT' }, `${name}: without cwd, against the working folder`);
    for (const cwd of [install, path.relative(process.cwd(), install)]) {
      assert.equal(await call(relative, { cwd }), expected, `${name}, cwd ${cwd}`);
      assert.equal(await call(absolute, { cwd: tempDir() }), expected, `${name}: an absolute path keeps its folder`);
    }
  }
});

// A file at the cache's path there that is no cache is left alone, with a
// warning that names it: found in the install folder, not the working one.
test('cwd: a relative cache path resolves against it', async (t) => {
  const cache = path.join(install, 'install.cache');
  fs.writeFileSync(cache, 'no cache');
  const warnings = [];
  const onWarning = (warning) => warnings.push(warning.message);
  process.on('warning', onWarning);
  t.after(() => process.off('warning', onWarning));
  await checksumAll([relative], { cwd: install, cache: 'install.cache' });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(warnings, [`The verification cache ${cache} was not used: it is not a verification cache; it was left as it is. Every DLC was hashed.`]);
});

test('cwd: anything but a path is ERR_INVALID_ARG_TYPE, in every function', async () => {
  for (const [name, call] of Object.entries(CALLS)) {
    for (const cwd of ['', 'a\0b', 7, null, {}]) {
      await assert.rejects(call(relative, { cwd }), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' }, `${name}: ${String(cwd)}`);
    }
  }
});

// On POSIX, a path from a manifest written on Windows names nothing: the
// message says what it looks like, and the code stays ENOENT.
test('a missing path that looks like a Windows path says so', { skip: process.platform === 'win32' && 'it is one there' }, async () => {
  const rows = [
    ['C:\\Games\\L\\pack.bin', true],
    ['Games\\pack.bin', true],
    ['C:/Games/pack.bin', true],
    ['games/pack.bin', false],
    ['a:b/pack.bin', false],
  ];
  for (const [file, hinted] of rows) {
    const error = await checksum({ ...MINIMAL, absolute_path: file }, { requireFile: true }).then(() => null, (e) => e);
    assert.equal(error?.code, 'ENOENT', file);
    assert.equal(/it looks like a Windows path/.test(error.message), hinted, `${file}: ${error.message}`);
    const [result] = await checksumAll([{ ...MINIMAL, absolute_path: file }], { requireFile: true });
    assert.equal(result.message, error.message, `${file}: checksumAll says the same`);
  }
});
