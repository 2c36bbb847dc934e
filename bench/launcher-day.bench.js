'use strict';

// A launcher's day beside a batch, in one process, each case against its
// named peer in the same script:
//  - a 64 KiB checksum() during a cached checksumAll: its waiting time (goal
//    median <= 50 ms);
//  - the batch's own time with such a checksum every 100 ms beside it /
//    without (goal <= 1.05);
//  - the main thread's fs.promises.stat p99 while 4 workers run batches /
//    with none (goal: <= 50 ms);
//  - worker.terminate() of a worker mid-batch (goal <= 100 ms).
//   node bench/launcher-day.bench.js [--files=N] [--file-mib=N] [--rounds=N]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { performance } = require('node:perf_hooks');
const { Worker } = require('node:worker_threads');
const { checksum, checksumAll } = require('../promises');
const { seconds, spread } = require('./measure.js');

const { values } = parseArgs({
  options: { files: { type: 'string', default: '64' }, 'file-mib': { type: 'string', default: '32' }, rounds: { type: 'string', default: '7' } },
});
const rounds = Number(values.rounds);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-day-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const install = Array.from({ length: Number(values.files) }, (_, i) => {
  const file = path.join(dir, `pack-${i}.bin`);
  fs.writeFileSync(file, Buffer.alloc(Number(values['file-mib']) << 20, i));
  return { name: `pack ${i}`, vesk_id: `v${i}`, affects_checksum: true, absolute_path: file };
});
const small = path.join(dir, 'small.bin');
fs.writeFileSync(small, Buffer.alloc(64 << 10, 1));
const single = { name: 'launcher', vesk_id: 'own', affects_checksum: true, absolute_path: small };
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

async function singleDuringBatch() {
  const waits = [];
  for (let round = 0; round < rounds; round++) {
    let started;
    const hashing = new Promise((resolve) => (started = resolve));
    const batch = checksumAll(install, { onProgress: ({ transferred }) => transferred > 0 && started() });
    await hashing;
    const at = performance.now();
    await checksum(single);
    waits.push(performance.now() - at);
    await batch;
  }
  return waits;
}

async function batchBesideSingles() {
  const ratios = [];
  for (let round = 0; round < rounds; round++) {
    const alone = await seconds(() => checksumAll(install));
    const timer = setInterval(() => checksum(single), 100);
    const beside = await seconds(() => checksumAll(install));
    clearInterval(timer);
    ratios.push(beside / alone);
  }
  return ratios;
}

const workerSource = (files) => `
  const { parentPort } = require('node:worker_threads');
  const { checksumAll } = require(${JSON.stringify(path.join(__dirname, '..', 'promises.js'))});
  const install = ${JSON.stringify(files)};
  let told = false;
  (async () => {
    for (;;) await checksumAll(install, { onProgress: ({ transferred }) => { if (!told && transferred > 0) { told = true; parentPort.postMessage('hashing'); } } });
  })();`;
function startWorker() {
  const worker = new Worker(workerSource(install), { eval: true });
  return { worker, hashing: new Promise((resolve) => worker.once('message', resolve)) };
}

async function statLatencies(ms) {
  const latencies = [];
  const end = performance.now() + ms;
  while (performance.now() < end) {
    const at = performance.now();
    await fs.promises.stat(small);
    latencies.push(performance.now() - at);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  return latencies;
}

async function statBesideWorkers() {
  const alone = await statLatencies(1000);
  const workers = Array.from({ length: 4 }, startWorker);
  await Promise.all(workers.map((w) => w.hashing));
  const beside = await statLatencies(3000);
  await Promise.all(workers.map((w) => w.worker.terminate()));
  return { alone: percentile(alone, 0.99), beside: percentile(beside, 0.99) };
}

async function terminateTimes() {
  const times = [];
  for (let round = 0; round < rounds; round++) {
    const { worker, hashing } = startWorker();
    await hashing;
    const at = performance.now();
    await worker.terminate();
    times.push(performance.now() - at);
  }
  return times;
}

(async () => {
  await checksumAll(install); // into the page cache
  const size = `${install.length} x ${values['file-mib']} MiB, cached`;
  console.log(`64 KiB checksum() during checksumAll (${size}), waiting ms: ${spread(await singleDuringBatch(), (v) => v.toFixed(1))} (goal: median <= 50)`);
  console.log(`checksumAll with a checksum() every 100 ms / alone, time: ${spread(await batchBesideSingles(), (v) => v.toFixed(3))} (goal: <= 1.05)`);
  const stat = await statBesideWorkers();
  console.log(`main thread fs.promises.stat p99, ms: ${stat.beside.toFixed(2)} with 4 workers running batches / ${stat.alone.toFixed(2)} with none (goal: <= 50)`);
  console.log(`worker.terminate() mid-batch, ms: ${spread(await terminateTimes(), (v) => v.toFixed(1))} (goal: <= 100)`);
})();
