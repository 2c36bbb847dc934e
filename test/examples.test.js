'use strict';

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

test('the progress example tells ok, modified and missing apart', () => {
  const fs = require('node:fs');
  const { tempDir, oracle } = require('./helpers');
  const dir = tempDir();
  const file = path.join(dir, 'pack.bin');
  fs.writeFileSync(file, 'content');
  const good = { name: 'Good', vesk_id: 'v', affects_checksum: true, absolute_path: file };
  const manifest = [
    { ...good, checksum: oracle(good, { fileContent: Buffer.from('content') }) },
    { ...good, name: 'Changed', checksum: oracle(good) },
    { ...good, name: 'Gone', absolute_path: path.join(dir, 'gone.bin'), checksum: oracle(good) },
  ];
  const manifestFile = path.join(dir, 'manifest.json');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest));
  const child = spawnSync(process.execPath, [path.join('examples', 'verify-with-progress.js'), manifestFile], {
    cwd: ROOT,
    encoding: 'utf8',
  });
  assert.equal(child.status, 1, child.stderr);
  assert.equal(child.stdout, 'ok              Good\nmodified        Changed\nmissing (ENOENT)Gone\n');
});
