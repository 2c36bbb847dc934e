'use strict';

// The progress line's text: bytes, percent, speed and time left.
const test = require('node:test');
const assert = require('node:assert/strict');
const { progressText } = require('../lib/cli/progress-line.js');

const MiB = 1024 * 1024;
const rows = [
  ['half done', 50 * MiB, 100 * MiB, 1, '50.0 MiB / 100.0 MiB   50%  50 MiB/s  0:01 left'],
  ['not started', 0, 100 * MiB, 1, '0.0 MiB / 100.0 MiB    0%  0 MiB/s  --:-- left'],
  ['done', 100 * MiB, 100 * MiB, 2, '100.0 MiB / 100.0 MiB  100%  50 MiB/s  0:00 left'],
  // Files that grew while they were hashed: past the total, no time to tell.
  ['past the total', 4608 * MiB, 576 * MiB, 60, '4.5 GiB / 576.0 MiB  100%  77 MiB/s  --:-- left'],
];

for (const [what, done, total, seconds, text] of rows) {
  test(`progress line: ${what}`, () => {
    assert.equal(progressText(done, total, seconds), text);
  });
}
