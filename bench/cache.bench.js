'use strict';

// The verification cache against its named peers, each pair in the same
// process, over rounds (min / median / max of the ratios):
//  - 64 unchanged files of 64 MiB, in the page cache: checksumAll without
//    the cache against checksumAll with it (the goal: at least 100x);
//  - the same after `echo 3 > /proc/sys/vm/drop_caches` before each run
//    (as root; skipped otherwise): at least 100x against hashing cold
//    with the default reading, which measures the disk rather than trusting
//    its rotational flag (on a virtio disk that claims to spin it reads as
//    DLC_CHECKSUM_SEEK_PENALTY=never does);
//  - 10,000 unchanged files of 4 KiB: checksumAll with the cache against a
//    loop of fs.statSync over the same files (at most 2x; printed as the
//    cache's time over the loop's);
//  - a new cache's first fill (cache-fill.js), against no cache.
//   node bench/cache.bench.js [--quick] [--only=hits|fill]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { checksumAll } = require('../promises');
const { makeFile, MiB } = require('./files.js');
const { seconds, spread: spreadOf, dropCaches, dlcOf } = require('./measure.js');
const { coldFill } = require('./cache-fill.js');

const quick = process.argv.includes('--quick');
const only = process.argv.find((arg) => arg.startsWith('--only='))?.slice('--only='.length);
const ROUNDS = quick ? 3 : 5;
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-cache-bench-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

// Large figures without decimals.
const spread = (values) => spreadOf(values, (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(2)));
const storable = () => new Promise((resolve) => setTimeout(resolve, 2100));


async function main() {
  if (only !== 'fill') await hits();
  if (only !== 'hits') await coldFill({ rounds: ROUNDS, quick });
}

async function hits() {
  console.log(`hits: ratios, min / median / max of ${ROUNDS} rounds`);
  const count = quick ? 16 : 64;
  const big = Array.from({ length: count }, (_, i) => makeFile(`dlc-bench-${64 * MiB}-${i}.bin`, 64 * MiB));
  const dlcs = big.map(dlcOf);
  const cache = path.join(folder, 'big.cache');
  await storable();
  await checksumAll(dlcs, { cache });
  let reused = 0;
  await checksumAll(dlcs, { cache, onProgress: (p) => (reused = p.reused) });
  if (reused !== count) throw new Error(`only ${reused} of ${count} from the cache`);

  const warm = [];
  for (let round = 0; round < ROUNDS; round++) {
    const without = await seconds(() => checksumAll(dlcs));
    const withCache = await seconds(() => checksumAll(dlcs, { cache }));
    warm.push(without / withCache);
  }
  console.log(`${count} x 64 MiB unchanged, page cache warm: without the cache / with it: ${spread(warm)}`);

  if (dropCaches()) {
    const cold = [];
    for (let round = 0; round < ROUNDS; round++) {
      dropCaches();
      const without = await seconds(() => checksumAll(dlcs));
      dropCaches();
      const withCache = await seconds(() => checksumAll(dlcs, { cache }));
      cold.push(without / withCache);
    }
    console.log(`${count} x 64 MiB unchanged, cold (drop_caches): without the cache / with it: ${spread(cold)}`);
  } else {
    console.log('cold: skipped (drop_caches needs root)');
  }

  const many = quick ? 2000 : 10000;
  const smallFolder = path.join(folder, 'small');
  fs.mkdirSync(smallFolder);
  const small = Array.from({ length: many }, (_, i) => {
    const file = path.join(smallFolder, `f${i}.bin`);
    fs.writeFileSync(file, Buffer.alloc(4096, i % 251));
    return file;
  });
  const smallDlcs = small.map(dlcOf);
  const smallCache = path.join(folder, 'small.cache');
  await storable();
  await checksumAll(smallDlcs, { cache: smallCache });
  const statLoop = () => {
    for (const file of small) fs.statSync(file);
  };
  const versus = [];
  await checksumAll(smallDlcs, { cache: smallCache });
  statLoop();
  for (let round = 0; round < ROUNDS; round++) {
    const withCache = await seconds(() => checksumAll(smallDlcs, { cache: smallCache }));
    const loop = await seconds(statLoop);
    versus.push(withCache / loop);
  }
  console.log(`${many} unchanged files: checksumAll with the cache / a loop of fs.statSync (lower is better): ${spread(versus)}`);
}

main();
