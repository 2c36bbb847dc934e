'use strict';

// progressInterval: what each API takes, and that no two reports come
// closer than it, the last one excepted. (That reports come often enough is
// a matter of load: bench/, not here.)
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

// The reports are timed by the clock the library spaces them by: its last
// reading before a report is when that report was made. The listener's own
// reading may come later by however long its thread then waited for a core
// (4 ms on a busy machine), which says nothing of the spacing. Patched
// before the library takes its copy of performance.now.
const clock = performance.now.bind(performance);
let lastReading = 0;
performance.now = () => (lastReading = clock());

const { MINIMAL, tempDir } = require('./helpers');
const { checksum, checksumAll, verifyAll } = require('dlc-checksum/promises');

const dir = tempDir();
const big = path.join(dir, 'big.bin');
fs.closeSync(fs.openSync(big, 'w'));
fs.truncateSync(big, 768 << 20);
const dlc = { ...MINIMAL, absolute_path: big };

const calls = {
  checksum: (options) => checksum(dlc, options),
  checksumAll: (options) => checksumAll([dlc, { ...dlc, name: 'second' }], options),
  verifyAll: (options) => verifyAll([{ ...dlc, checksum: '0'.repeat(32) }], options),
};

for (const [name, call] of Object.entries(calls)) {
  test(`${name}: progressInterval is an integer from 16 to 60,000`, async () => {
    for (const [value, code] of [['100', 'ERR_INVALID_ARG_TYPE'], [null, 'ERR_INVALID_ARG_TYPE'], [15, 'ERR_OUT_OF_RANGE'],
      [60_001, 'ERR_OUT_OF_RANGE'], [16.5, 'ERR_OUT_OF_RANGE'], [NaN, 'ERR_OUT_OF_RANGE'], [Infinity, 'ERR_OUT_OF_RANGE']]) {
      await assert.rejects(call({ progressInterval: value }), { code }, String(value));
    }
  });

  test(`${name}: no two reports closer than progressInterval, the last one excepted`, async () => {
    for (const interval of [16, 60]) {
      const times = [];
      await call({ progressInterval: interval, onProgress: () => times.push(lastReading) });
      assert.ok(times.length >= 2, `${times.length} reports`);
      // Timers count whole milliseconds: one less may show.
      for (let i = 1; i < times.length - 1; i++) {
        assert.ok(times[i] - times[i - 1] >= interval - 1, `report ${i}: ${(times[i] - times[i - 1]).toFixed(2)} ms after the one before (interval ${interval})`);
      }
    }
  });
}
