'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { SKIP, runFixture } = require('./helpers');

// 200,000 calls after a warm-up; a leak of 40 bytes a call would grow
// resident memory by about 8 MB.
for (const api of ['callback', 'promise']) {
  test(`${api} calls do not accumulate memory`, { skip: SKIP.noMemoryFigures }, () => {
    const child = runFixture('memory.js', { args: [api], nodeOptions: ['--expose-gc'], timeout: 300_000 });
    assert.equal(child.status, 0, child.stderr);
    const { growth } = JSON.parse(child.stdout);
    assert.ok(growth < 8 * 1024 * 1024, `resident memory grew by ${growth} bytes`);
  });
}
