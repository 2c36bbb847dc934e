'use strict';

// Ending a process or a worker thread does not wait for checksums: Node
// waits for running thread-pool work at exit, so each checksum must stop at
// its next read. Without that, each run below takes tens of seconds.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { SKIP, tempDir, runFixture } = require('./helpers');

const file = path.join(tempDir(), 'large.bin');
fs.writeFileSync(file, Buffer.alloc(128 << 20, 3));

const rows = [
  ['process.exit() with callback calls in flight', 'callback', 0, ''],
  ['process.exit() with promise calls in flight', 'promise', 0, ''],
  // A batch runs many files at once: 4,000 of them would take minutes.
  ['process.exit() with a checksumAll batch in flight', 'batch', 0, '', false, '4000'],
  ['a SIGINT handler that calls process.exit()', 'sigint', 130, '', SKIP.noSignals],
  ["a worker thread's own process.exit()", 'worker', 0, 'worker exited 7\n'],
];

for (const [what, mode, status, stdout, skip = false, calls = '400'] of rows) {
  test(`prompt exit: ${what}`, { skip }, () => {
    const child = runFixture('exit-under-load.js', { args: [mode, file, calls], timeout: 15_000 });
    assert.equal(child.signal, null, 'timed out waiting for the checksums');
    assert.equal(child.status, status, child.stderr);
    assert.equal(child.stdout, stdout, 'no callback of stopped work is called');
    assert.equal(child.stderr, '');
  });
}
