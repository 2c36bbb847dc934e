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
// The last run reads every file of the batch one after another, as on a
// spinning disk.
for (const [kernel, seekPenalty] of [['scalar'], ['avx2'], ['avx512'], ['auto', 'always']]) {
  const variables = { DLC_CHECKSUM_KERNEL: kernel, ...(seekPenalty && { DLC_CHECKSUM_SEEK_PENALTY: seekPenalty }) };
  const named = Object.entries(variables).map(([name, value]) => `${name}=${value}`).join(' ');
  test(`under ${named}, every case equals checksum(), reads included`, () => {
    const child = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'dlc-object-vs-addon.js')], {
      cwd: ROOT,
      env: { ...process.env, ...variables },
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
