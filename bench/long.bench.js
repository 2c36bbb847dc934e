'use strict';

// Control over long checksums, measured against named peers in one run:
//  - abort latency, against the time the whole file takes;
//  - exit latency with 32 x 512 MiB in flight, against hashing one file;
//  - fs.stat latency while 8 checksums of 512 MiB run, through the promise
//    API's queue and through 8 direct callback calls, and the throughput of
//    the two;
//  - the cost of onProgress, against the same file without it.
//   node bench/long.bench.js [--quick]
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { makeFile, MiB } = require('./files.js');
const { seconds } = require('./measure.js');
const { performance } = require('node:perf_hooks');
const { DLCChecksum } = require('..');
const { checksum } = require('../promises');

const quick = process.argv.includes('--quick');
const BIG = (quick ? 256 : 1024) * MiB;
const EACH = (quick ? 128 : 512) * MiB;
const ROUNDS = quick ? 2 : 3;

const dlc = (file, i = 0) => ({ name: `pack ${i}`, vesk_id: 'v', affects_checksum: true, absolute_path: file });
const ms = (value) => `${value.toFixed(1)} ms`;
const sleep = (time) => new Promise((resolve) => setTimeout(resolve, time));

// Milliseconds.
const timed = async (fn) => (await seconds(fn)) * 1000;

async function abortLatency(big) {
  const whole = await timed(() => checksum(dlc(big)));
  const latencies = [];
  for (let round = 0; round < ROUNDS; round++) {
    const controller = new AbortController();
    const running = checksum(dlc(big), { signal: controller.signal }).catch(() => {});
    await sleep(whole / 3);
    const start = performance.now();
    controller.abort();
    await running;
    latencies.push(performance.now() - start);
  }
  const worst = Math.max(...latencies);
  console.log(`abort: rejection ${ms(worst)} after abort() (worst of ${ROUNDS}); whole file ${ms(whole)}; ` +
    `ratio ${(worst / whole).toFixed(4)}`);
}

// A child process queues 32 checksums, then calls process.exit(); the time
// from that call to the child's end.
function exitLatency(files) {
  const script = `
    const { DLCChecksum } = require(${JSON.stringify(path.resolve(__dirname, '..'))});
    const files = ${JSON.stringify(files)};
    for (let i = 0; i < 32; i++) DLCChecksum({ name: 'n' + i, vesk_id: 'v', affects_checksum: true,
      absolute_path: files[i % files.length] }, () => {});
    setTimeout(() => { process.stdout.write(String(performance.timeOrigin + performance.now())); process.exit(0); }, 200);`;
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.on('close', () => resolve(performance.timeOrigin + performance.now() - Number(out)));
  });
}

// fs.stat latency, sampled every 20 ms while `run` works.
async function statLatency(run) {
  let done = false;
  const samples = [];
  const sampling = (async () => {
    while (!done) {
      samples.push(await timed(() => fs.promises.stat(__filename)));
      await sleep(20);
    }
  })();
  const elapsed = await timed(run);
  done = true;
  await sampling;
  samples.sort((a, b) => a - b);
  return { elapsed, worst: samples.at(-1), median: samples[samples.length >> 1] };
}

async function progressOverhead(big) {
  const plain = [];
  const watched = [];
  let reports = 0;
  for (let round = 0; round < ROUNDS; round++) {
    plain.push(await timed(() => checksum(dlc(big))));
    watched.push(await timed(() => checksum(dlc(big), { onProgress: () => reports++ })));
  }
  const best = (list) => Math.min(...list);
  console.log(`progress: ${ms(best(watched))} with onProgress (${(reports / ROUNDS).toFixed(0)} reports a file), ` +
    `${ms(best(plain))} without; ratio ${(best(watched) / best(plain)).toFixed(3)}`);
}

(async () => {
  const big = makeFile('dlc-bench-big.bin', BIG);
  const files = Array.from({ length: 8 }, (_, i) => makeFile(`dlc-bench-each-${i}.bin`, EACH));
  for (const file of [big, ...files]) await checksum(dlc(file)); // into the page cache
  console.log(`files: ${BIG / MiB} MiB, 8 x ${EACH / MiB} MiB; thread pool ${process.env.UV_THREADPOOL_SIZE || 4}`);

  await abortLatency(big);

  const one = await timed(() => checksum(dlc(files[0])));
  const exits = [];
  for (let round = 0; round < ROUNDS; round++) exits.push(await exitLatency(files));
  const worstExit = Math.max(...exits);
  console.log(`exit: process.exit() with 32 x ${EACH / MiB} MiB in flight ends in ${ms(worstExit)} (worst of ${ROUNDS}); ` +
    `one file alone ${ms(one)}; ratio ${(worstExit / one).toFixed(3)}`);

  const direct = await statLatency(() => Promise.all(files.map((file, i) =>
    new Promise((resolve) => DLCChecksum(dlc(file, i), resolve)))));
  const queued = await statLatency(() => Promise.all(files.map((file, i) => checksum(dlc(file, i)))));
  const rate = (r) => (8 * EACH) / MiB / (r.elapsed / 1000);
  console.log(`fs.stat while 8 checksums run: promise API worst ${ms(queued.worst)} (median ${ms(queued.median)}), ` +
    `8 direct callback calls worst ${ms(direct.worst)} (median ${ms(direct.median)})`);
  console.log(`throughput: promise API ${rate(queued).toFixed(0)} MiB/s, direct ${rate(direct).toFixed(0)} MiB/s; ` +
    `ratio ${(rate(queued) / rate(direct)).toFixed(3)}`);

  await progressOverhead(big);
})();
