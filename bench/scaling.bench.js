'use strict';

// checksumAll by install shape and concurrency (its threads), against peers
// run in the same script, each at the same parallelism:
//  - `cat` of the same files with as many processes (read bandwidth);
//  - a pool of as many node:crypto streams (hashing runs on the main
//    thread, so this peer cannot scale: it runs at concurrency 1 and at the
//    highest only);
//  - for the small files, a C++ loop of open/read/close with as many
//    threads (bench/read_loop.cc);
//  - without files, hashing the same bytes with node:crypto in JavaScript.
// For the install, the ideal bound too: the larger of the longest file's
// single-stream time and the total bytes over the threads' lane throughput
// (that of one thread on 64 x 64 MiB).
//
//   node bench/scaling.bench.js [--cold] [--rounds=N] [--shapes=a,b]
//                               [--concurrency=1,2,8]
// --cold drops the page cache before every timed run (root only) and skips
// the node:crypto peer. Prints min / median / max over the rounds.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync, execFileSync } = require('node:child_process');
const { SHAPES, makeShape } = require('./shapes.js');
const { warmUp, GiB } = require('./files.js');
const { filelessInJs } = require('./fileless.js');
const { elapsed, option, spread, median, dropCaches: dropCachesOrFail } = require('./measure.js');

const THREADS = 9;
if (process.env.UV_THREADPOOL_SIZE !== String(THREADS)) {
  const child = spawnSync(process.execPath, process.argv.slice(1), {
    stdio: 'inherit',
    env: { ...process.env, UV_THREADPOOL_SIZE: String(THREADS) },
  });
  process.exit(child.status ?? 1);
}

const cold = process.argv.includes('--cold');
const ROUNDS = Number(option('rounds', 3));
const shapes = option('shapes', Object.keys(SHAPES).join(',')).split(',');
const levels = option('concurrency', '1,2,3,4,5,6,7,8').split(',').map(Number);

const { checksumAll, setConcurrency, getKernel } = require('../promises');

function dropCaches() {
  if (!dropCachesOrFail()) throw new Error('--cold needs root (it drops the page cache)');
}

// Seconds, from a cold page cache with --cold.
function timed(run) {
  if (cold) dropCaches();
  return elapsed(run);
}


// The list of files, one path a line, for the peers that read it.
function listFile(shape) {
  const list = path.join(os.tmpdir(), `dlc-bench-${shape.name}.list`);
  fs.writeFileSync(list, shape.files.map((file) => `${file}\n`).join(''));
  return list;
}

function cat(shape, list, processes) {
  const perProcess = Math.ceil(shape.files.length / processes);
  return timed(() => {
    const child = spawnSync('xargs', ['-d', '\n', '-P', String(processes), '-n', String(perProcess), 'cat'], {
      stdio: [fs.openSync(list, 'r'), 'ignore', 'inherit'],
    });
    if (child.status !== 0) throw new Error('cat failed');
  });
}

let readLoopBinary;
function readLoop(list, threads) {
  if (!readLoopBinary) {
    readLoopBinary = path.join(os.tmpdir(), 'dlc-bench-read-loop');
    execFileSync('c++', ['-O2', '-pthread', '-o', readLoopBinary, path.join(__dirname, 'read_loop.cc')]);
  }
  if (cold) dropCaches();
  return Number(execFileSync(readLoopBinary, [String(threads), list], { encoding: 'utf8' }).split(' ')[0]);
}

async function cryptoPool(files, streams) {
  let next = 0;
  const worker = async () => {
    while (next < files.length) {
      const hash = crypto.createHash('md5');
      for await (const piece of fs.createReadStream(files[next++], { highWaterMark: 1 << 20 })) hash.update(piece);
      hash.digest('hex');
    }
  };
  await Promise.all(Array.from({ length: streams }, worker));
}

async function ours(shape, threads) {
  setConcurrency(threads);
  return timed(() => checksumAll(shape.dlcs));
}

// One thread's lane throughput and the longest file's single-stream time.
async function idealParts(shape) {
  const lanes = makeShape('64x64MiB', { warm: !cold });
  setConcurrency(1);
  const laneRate = lanes.bytes / median(await repeat(() => timed(() => checksumAll(lanes.dlcs))));
  const longest = shape.dlcs.reduce((a, b, i) => (fs.statSync(b.absolute_path).size > fs.statSync(a.absolute_path).size ? b : a));
  const single = median(await repeat(() => timed(() => checksumAll([longest]))));
  return { laneRate, single };
}

async function repeat(run) {
  const times = [];
  for (let round = 0; round < ROUNDS; round++) times.push(await run());
  return times;
}

async function measure(name) {
  const shape = makeShape(name, { warm: !cold });
  if (cold && shape.files.length === 0) return;
  if (!cold && shape.files.length > 0) warmUp(shape.files);
  const list = shape.files.length > 0 ? listFile(shape) : null;
  const small = shape.files.length >= 1000;
  const ideal = name === 'install' ? await idealParts(shape) : null;
  if (ideal && !cold) warmUp(shape.files);

  const rows = levels.map((c) => ({ c, ours: [], cat: [], loop: [], crypto: [] }));
  await checksumAll(shape.dlcs); // once, untimed: the code and the memory warm
  for (let round = 0; round < ROUNDS; round++) {
    for (const row of rows) {
      row.ours.push(await ours(shape, row.c));
      if (list) row.cat.push(cat(shape, list, row.c));
      if (small) row.loop.push(readLoop(list, row.c));
      const ends = row.c === levels[0] || row.c === levels[levels.length - 1];
      if (!cold && list && ends) row.crypto.push(await timed(() => cryptoPool(shape.files, row.c)));
      if (!list && row.c === levels[0]) row.crypto.push(timed(() => filelessInJs(shape.dlcs)));
    }
  }

  const bytes = shape.bytes;
  const rate = (seconds) => (bytes ? bytes / seconds / GiB : shape.dlcs.length / seconds / 1e6);
  const unit = bytes ? 'GiB/s' : 'M DLCs/s';
  const rounds = (row, peer, f) => row[peer].map((t, i) => f(row.ours[i], t));
  console.log(`\n== ${shape.title}${cold ? ', cold' : ''}: kernel ${getKernel()}, ${ROUNDS} rounds, ${unit} (median) ` +
    'and ratios (min / median / max)');
  const header = ['c', 'checksumAll'];
  if (list) header.push('cat', 'vs cat');
  if (small) header.push('C loop', 'time vs C loop');
  if (rows.some((row) => row.crypto.length)) header.push('node:crypto', 'vs node:crypto');
  header.push('vs c-1');
  if (ideal) header.push('time vs ideal');
  console.log(header.join(' | '));
  rows.forEach((row, r) => {
    const cells = [row.c, rate(median(row.ours)).toFixed(2)];
    if (list) cells.push(rate(median(row.cat)).toFixed(2), spread(rounds(row, 'cat', (a, b) => b / a)));
    if (small) cells.push(rate(median(row.loop)).toFixed(2), spread(rounds(row, 'loop', (a, b) => a / b)));
    if (header.includes('node:crypto')) {
      cells.push(row.crypto.length ? rate(median(row.crypto)).toFixed(2) : '', row.crypto.length ? spread(rounds(row, 'crypto', (a, b) => b / a)) : '');
    }
    const before = rows[r - 1];
    cells.push(before && before.c === row.c - 1 ? spread(row.ours.map((t, i) => before.ours[i] / t)) : '');
    if (ideal) {
      const bound = Math.max(ideal.single, bytes / (row.c * ideal.laneRate));
      cells.push(spread(row.ours.map((t) => t / bound)));
    }
    console.log(cells.join(' | '));
  });
  if (ideal) {
    console.log(`ideal bound: longest file alone ${ideal.single.toFixed(2)} s; one thread's lanes ${(ideal.laneRate / GiB).toFixed(2)} GiB/s`);
  }
}

(async () => {
  if (cold && process.getuid && process.getuid() !== 0) throw new Error('--cold needs root (drop_caches)');
  console.log(`${os.cpus().length} CPUs, UV_THREADPOOL_SIZE=${process.env.UV_THREADPOOL_SIZE}`);
  for (const name of shapes) await measure(name);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
