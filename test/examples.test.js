'use strict';

// The examples run as a reader would run them, and say what the README
// says they say.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./helpers');

test('the launcher example makes and verifies a manifest', () => {
  const child = spawnSync(process.execPath, [path.join('examples', 'launcher.js')], { cwd: ROOT, encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, 'ok        Season Pass\nok        Soundtrack\n');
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
