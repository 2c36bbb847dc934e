'use strict';

// The differential fuzzer (test/fuzz/differential.js) for a bounded number
// of rounds under each kernel, with fixed seeds so that a failure can be run
// again: checksum(), DLCChecksum and checksumAll against each other, and the
// command line against JSON.parse and checksum(). DLC_FUZZ_SEED and
// DLC_FUZZ_ROUNDS run other seeds, or more rounds. A kernel the CPU cannot
// run is skipped: asked for, it falls back to one that has its own test here.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./helpers');

// Emulators run every round ten times slower: fewer rounds there.
const emulated = process.platform === 'win32' || process.env.DLC_TEST_EMULATOR === 'qemu';
const rounds = process.env.DLC_FUZZ_ROUNDS ?? (emulated ? '20' : '150');
const baseSeed = Number(process.env.DLC_FUZZ_SEED ?? 20261215);

for (const [index, kernel] of ['scalar', 'avx2', 'avx512'].entries()) {
  test(`fuzz: the APIs and the command line agree under DLC_CHECKSUM_KERNEL=${kernel}`, (t) => {
    const seed = String(baseSeed + index);
    const fuzzer = path.join(__dirname, 'fuzz', 'differential.js');
    const child = spawnSync(process.execPath, [fuzzer, '--seed', seed, '--rounds', rounds, '--kernel', kernel], {
      cwd: ROOT,
      env: { ...process.env, DLC_CHECKSUM_KERNEL: kernel },
      encoding: 'utf8',
      timeout: 900_000,
      maxBuffer: 64 << 20,
    });
    assert.equal(child.signal, null, 'the fuzzer did not finish');
    const summary = JSON.parse(child.stdout);
    if (!summary.ran) {
      assert.notEqual(summary.kernel, kernel);
      t.skip(`this CPU cannot run ${kernel}; asked for, it runs ${summary.kernel}`);
      return;
    }
    assert.equal(summary.kernel, kernel);
    assert.deepEqual(summary.differences, [], `seed ${seed}: ${child.stdout}`);
    assert.equal(child.status, 0, child.stderr);
  });
}
