'use strict';

// The examples run as a reader would run them, and say what the README
// says they say.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./helpers');

// From any folder: its DLC files are named from its own.
test('the launcher example makes and verifies a manifest, from any folder', () => {
  for (const cwd of [ROOT, require('node:os').tmpdir()]) {
    const child = spawnSync(process.execPath, [path.join(ROOT, 'examples', 'launcher.js')], { cwd, encoding: 'utf8' });
    assert.equal(child.status, 0, child.stderr);
    assert.equal(child.stdout, 'ok        Season Pass\nok        Soundtrack\n', cwd);
  }
});

// Every documented code is handled: examples are copied into launchers.
test('the progress example tells ok, modified, missing and unreadable apart', () => {
  const fs = require('node:fs');
  const { tempDir, oracle, SKIP } = require('./helpers');
  const dir = tempDir();
  const file = path.join(dir, 'pack.bin');
  fs.writeFileSync(file, 'content');
  const good = { name: 'Good', vesk_id: 'v', affects_checksum: true, absolute_path: file };
  const rows = [
    [{ ...good, checksum: oracle(good, { fileContent: Buffer.from('content') }) }, 'ok'],
    [{ ...good, name: 'Changed', checksum: oracle(good) }, 'modified'],
    [{ ...good, name: 'Gone', absolute_path: path.join(dir, 'gone.bin') }, 'missing (ENOENT)'],
    [{ ...good, name: 'Folder', absolute_path: dir }, 'missing (EISDIR)'],
  ];
  if (!SKIP.noPosixFiles) {
    rows.push(
      [{ ...good, name: 'Through a file', absolute_path: path.join(file, 'x') }, 'missing (ENOTDIR)'],
      [{ ...good, name: 'Device', absolute_path: '/dev/null' }, 'missing (EFTYPE)'],
    );
  }
  if (!SKIP.noReadError) rows.push([{ ...good, name: 'Unreadable', absolute_path: '/proc/self/mem' }, 'unreadable (EIO)']);
  if (!SKIP.noSysfs) rows.push([{ ...good, name: 'Shrunk', absolute_path: '/sys/devices/system/cpu/online' }, 'unreadable (ERR_FILE_CHANGED)']);
  // A relative path is taken from the manifest's folder.
  rows.push([{ ...good, name: 'Relative', absolute_path: 'pack.bin', checksum: oracle({ ...good, name: 'Relative' }, { fileContent: Buffer.from('content') }) }, 'ok']);
  const manifest = rows.map(([dlc]) => ({ checksum: '0'.repeat(32), ...dlc }));
  const manifestFile = path.join(dir, 'manifest.json');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest));
  const child = spawnSync(process.execPath, [path.join('examples', 'verify-with-progress.js'), manifestFile], {
    cwd: ROOT,
    encoding: 'utf8',
  });
  assert.equal(child.status, 1, child.stderr);
  assert.equal(child.stdout, rows.map(([dlc, status]) => `${status.padEnd(24)}${dlc.name}\n`).join(''));
});
