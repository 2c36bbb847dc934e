'use strict';

// checksumAll's cached throughput, this tree against another checkout of
// the package (its peer: an earlier commit, built), alternating in one
// process: 64 x 64 MiB, 5,000 x 16 KiB and 100,000 DLCs without a file
// (what reading DLC objects and handing results over cost). Prints this
// tree's throughput over the other's, min / median / max of 9 rounds.
//   git worktree add /tmp/before COMMIT && (cd /tmp/before && ln -s "$PWD/node_modules" . && node-gyp rebuild)
//   node bench/before-after.js /tmp/before
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spread } = require('./measure.js');
const { filelessDlcs } = require('./fileless.js');

const other = process.argv[2];
if (!other) throw new Error('usage: node bench/before-after.js OTHER_CHECKOUT');
const after = require('../promises.js');
const before = require(path.resolve(other, 'promises.js'));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-before-after-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const filesOf = (count, size, prefix) =>
  Array.from({ length: count }, (_, i) => {
    const file = path.join(dir, `${prefix}${i}`);
    fs.writeFileSync(file, Buffer.alloc(size, i));
    return { name: `${prefix}${i}`, vesk_id: 'v', affects_checksum: true, absolute_path: file };
  });
const seconds = async (fn) => {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e9;
};

(async () => {
  for (const [name, dlcs] of [
    ['64 x 64 MiB', filesOf(64, 64 << 20, 'large')],
    ['5,000 x 16 KiB', filesOf(5000, 16384, 'small')],
    ['100,000 without a file', filelessDlcs(100_000)],
  ]) {
    await after.checksumAll(dlcs);
    await before.checksumAll(dlcs);
    const ratios = [];
    for (let round = 0; round < 9; round++) {
      const then = await seconds(() => before.checksumAll(dlcs));
      const now = await seconds(() => after.checksumAll(dlcs));
      ratios.push(then / now);
    }
    console.log(`${name}, cached: throughput of this tree / ${other}: ${spread(ratios, (v) => v.toFixed(3))} (goal: within 5%)`);
  }
})();
