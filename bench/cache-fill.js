'use strict';

// A new verification cache's first fill against checksumAll without one,
// in the same process (min / median / max of the ratios over rounds, lower
// is better), for bench/cache.bench.js. The launcher's flow: files
// written, verified 2.5 s later.
//  - 20,000 files of 16 KiB written 2.5 s earlier: a batch that fills a new
//    cache against `sync` and then a batch without one (the cache's fill
//    writes the files' pages back as the sync does), in the temporary
//    folder and, as root, on a loop-mounted XFS;
//  - the same files once clean (synced): new cache against no cache;
//  - one clean file named by 50,000 DLCs: new cache against no cache;
//  - 64 files of 32 MiB written 2.5 s earlier: new cache against `sync`
//    and then no cache.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { checksumAll } = require('../promises');
const { seconds, spread, dlcOf } = require('./measure.js');
const { KiB, MiB } = require('./files.js');

let ROUNDS = 5;
let folder;
const cleanups = [];
process.on('exit', () => cleanups.reverse().forEach((cleanup) => cleanup()));

const storable = () => new Promise((resolve) => setTimeout(resolve, 2500));
const sync = () => execFileSync('sync');
let cacheNumber = 0;
const newCache = () => path.join(folder, `fill-${cacheNumber++}.cache`);

// `count` new files of `size` bytes in `where` (dirty pages, new times),
// with a different byte each time. The old ones are removed first, as a
// download makes new files: a file truncated and written again is written
// back as it is closed (ext4's and XFS's guard for replaced contents), and
// would be mostly clean 2.5 s later.
let generation = 0;
function writeFiles(where, count, size) {
  generation++;
  const block = Buffer.alloc(size, generation % 251);
  fs.rmSync(where, { recursive: true, force: true });
  fs.mkdirSync(where, { recursive: true });
  return Array.from({ length: count }, (_, i) => {
    const file = path.join(where, `f${i}.bin`);
    fs.writeFileSync(file, block);
    return file;
  });
}

async function checked(dlcs, options) {
  const results = await checksumAll(dlcs, options);
  const failed = results.find((result) => typeof result !== 'string');
  if (failed) throw failed;
}

// Rounds of: files written, 2.5 s, ours timed; files written again, 2.5 s,
// the peer timed (its order alternating): the peer's time over ours would
// be speed; printed as ours over the peer's.
async function writtenThenVerified(where, count, size) {
  const ratios = [];
  for (let round = 0; round < ROUNDS; round++) {
    const times = {};
    const order = round % 2 === 0 ? ['cache', 'sync'] : ['sync', 'cache'];
    for (const which of order) {
      const dlcs = writeFiles(where, count, size).map(dlcOf);
      await storable();
      times[which] = which === 'cache'
        ? await seconds(() => checked(dlcs, { cache: newCache() }))
        : await seconds(async () => {
          sync();
          await checked(dlcs);
        });
    }
    ratios.push(times.cache / times.sync);
  }
  return ratios;
}

// Rounds of ours and the peer on the same clean files, the order
// alternating as above: whichever runs second finds the other's leftovers
// (the allocator's, the collector's), and a fixed order would charge them
// to one side.
async function cleanAlike(dlcs) {
  const ratios = [];
  for (let round = 0; round < ROUNDS; round++) {
    const times = {};
    const order = round % 2 === 0 ? ['cache', 'none'] : ['none', 'cache'];
    for (const which of order) {
      times[which] = await seconds(() => checked(dlcs, which === 'cache' ? { cache: newCache() } : {}));
    }
    ratios.push(times.cache / times.none);
  }
  return ratios;
}

// An XFS image on a loop device (as root); null where it cannot be made.
function xfsFolder() {
  if (process.platform !== 'linux' || process.getuid?.() !== 0) return null;
  const image = path.join(folder, 'xfs.img');
  const at = path.join(folder, 'xfs');
  fs.writeFileSync(image, '');
  fs.truncateSync(image, 2 * 1024 ** 3);
  fs.mkdirSync(at);
  const run = (command, ...args) => spawnSync(command, args, { encoding: 'utf8' }).status === 0;
  if (!run('mkfs.xfs', '-q', '-f', image) || !run('mount', '-o', 'loop', image, at)) return null;
  cleanups.push(() => run('umount', at));
  return at;
}

async function coldFill({ rounds, quick }) {
  ROUNDS = rounds;
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-cache-fill-'));
  cleanups.push(() => fs.rmSync(folder, { recursive: true, force: true }));
  console.log(`first fill: time ratios (a new cache / its peer; lower is better), min / median / max of ${ROUNDS} rounds`);
  const count = quick ? 4000 : 20000;
  const small = path.join(folder, 'small');
  console.log(`${count} x 16 KiB written 2.5 s earlier, ext4 (${os.tmpdir()}): new cache / (sync, then no cache): ${spread(await writtenThenVerified(small, count, 16 * KiB))}`);
  const xfs = xfsFolder();
  if (xfs) {
    console.log(`${count} x 16 KiB written 2.5 s earlier, loop-mounted XFS: new cache / (sync, then no cache): ${spread(await writtenThenVerified(path.join(xfs, 'small'), count, 16 * KiB))}`);
  } else {
    console.log('XFS: skipped (needs root, mkfs.xfs and a loop device)');
  }

  const clean = writeFiles(small, count, 16 * KiB).map(dlcOf);
  sync();
  await storable();
  await checked(clean);
  console.log(`${count} x 16 KiB clean: new cache / no cache: ${spread(await cleanAlike(clean))}`);

  const names = quick ? 10000 : 50000;
  const [one] = writeFiles(path.join(folder, 'one'), 1, 64 * KiB);
  sync();
  await storable();
  const many = Array.from({ length: names }, (_, i) => dlcOf(one, i));
  await checked(many);
  console.log(`one clean file named by ${names} DLCs: new cache / no cache: ${spread(await cleanAlike(many))}`);

  const large = quick ? 16 : 64;
  console.log(`${large} x 32 MiB written 2.5 s earlier: new cache / (sync, then no cache): ${spread(await writtenThenVerified(path.join(folder, 'large'), large, 32 * MiB))}`);
}

module.exports = { coldFill };
