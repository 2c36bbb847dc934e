'use strict';

// Resident memory stays flat over many calls through both APIs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { SKIP, runFixture } = require('./helpers');

// Windows of 200,000 calls after a warm-up; a leak of 40 bytes a call would
// grow resident memory by about 8 MB in each window.
const LEAK_GROWTH = 8 * 1024 * 1024;
for (const api of ['callback', 'promise']) {
  test(`${api} calls do not accumulate memory`, { skip: SKIP.noMemoryFigures }, () => {
    // A leak grows memory in every window. The runtime's own heap and
    // allocator step up by about as much now and then (Node 22 does it in one
    // run of three), but not in every window: one flat window clears it, and
    // ends the run there.
    const child = runFixture('memory.js', {
      args: [api, '200000', '3', String(LEAK_GROWTH)], nodeOptions: ['--expose-gc'], timeout: 600_000,
    });
    assert.equal(child.status, 0, child.stderr);
    const { growths } = JSON.parse(child.stdout);
    assert.ok(Math.min(...growths) < LEAK_GROWTH, `resident memory grew by ${growths.join(', ')} bytes`);
  });
}
