'use strict';

// Resident memory stays flat over many calls through both APIs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SKIP, runFixture } = require('./helpers');

// 200,000 calls after a warm-up; a leak of 40 bytes a call would grow
// resident memory by about 8 MB.
for (const api of ['callback', 'promise']) {
  test(`${api} calls do not accumulate memory`, { skip: SKIP.noMemoryFigures }, () => {
    // A leak grows memory in every run; the runtime's own heap and threads,
    // busy with the other test files, sometimes grow it in one. Up to three
    // runs, then.
    const growths = [];
    for (let run = 0; run < 3; run++) {
      const child = runFixture('memory.js', { args: [api], nodeOptions: ['--expose-gc'], timeout: 300_000 });
      assert.equal(child.status, 0, child.stderr);
      growths.push(JSON.parse(child.stdout).growth);
      if (growths.at(-1) < 8 * 1024 * 1024) return;
    }
    assert.fail(`resident memory grew by ${growths.join(', ')} bytes`);
  });
}
