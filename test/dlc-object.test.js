'use strict';

// The twins that read DLC objects: lib/dlc-object.js (checksumAll) against
// src/addon/dlc_object.cc (DLCChecksum, checksum()). A table of DLCs, hostile
// ones included, through checksumAll under each kernel must give what
// checksum() gives, with the same property reads in the same order.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./helpers');

// Each kernel forced in a child; one the CPU lacks falls back to the best,
// which the table then runs again.
for (const kernel of ['scalar', 'avx2', 'avx512']) {
  test(`under DLC_CHECKSUM_KERNEL=${kernel}, every case equals checksum(), reads included`, () => {
    const child = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'dlc-object-vs-addon.js')], {
      cwd: ROOT,
      env: { ...process.env, DLC_CHECKSUM_KERNEL: kernel },
      encoding: 'utf8',
      timeout: 120_000,
    });
    assert.equal(child.status, 0, child.stderr);
    const { kernel: ran, differences } = JSON.parse(child.stdout);
    if (kernel === 'scalar') assert.equal(ran, 'scalar');
    assert.ok(['scalar', 'avx2', 'avx512'].includes(ran), ran);
    assert.deepEqual(differences, []);
  });
}
