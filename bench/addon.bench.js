'use strict';

// DLCChecksum against the pure-JavaScript equivalent (node:crypto MD5 over
// the same feed, fs.createReadStream for the file) and md5sum, on the same
// inputs in the same run. Prints figures and ratios.
//   node bench/addon.bench.js [--quick]
const os = require('node:os');
const { execFileSync } = require('node:child_process');
const { makeFile, MiB } = require('./files.js');
const { performance } = require('node:perf_hooks');
const { DLCChecksum } = require('..');
const { jsChecksum, sameChecksums } = require('./js-peer.js');

const quick = process.argv.includes('--quick');
const BIG = (quick ? 128 : 1024) * MiB;
const PARALLEL_SIZE = (quick ? 32 : 128) * MiB;
const SMALL_CALLS = 100_000;
const ROUNDS = quick ? 3 : 5;

const nativeChecksum = (dlc) => new Promise((resolve) => DLCChecksum(dlc, resolve));
const pureChecksum = (dlc) => new Promise((resolve) => jsChecksum(dlc, resolve));

// Wall time and JavaScript-thread busy time of an async run.
async function measure(run) {
  const elu = performance.eventLoopUtilization();
  const start = performance.now();
  const result = await run();
  const wall = performance.now() - start;
  const busy = performance.eventLoopUtilization(elu);
  return { wall, busy: busy.utilization, activeMs: busy.active, result };
}

async function best(run) {
  let top = null;
  for (let i = 0; i < ROUNDS; i++) {
    const m = await measure(run);
    if (!top || m.wall < top.wall) top = m;
  }
  return top;
}

const fmt = (x, digits = 2) => x.toFixed(digits);

async function bigFile() {
  const file = makeFile(`dlc-checksum-bench-${BIG / MiB}MiB.bin`, BIG);
  const dlc = { name: 'big', vesk_id: 'v', affects_checksum: true, absolute_path: file };
  const native = await best(() => nativeChecksum(dlc));
  const pure = await best(() => pureChecksum(dlc));
  const md5sum = await best(async () => execFileSync('md5sum', [file]));
  sameChecksums(native.result, pure.result, 'one big file');
  const mibs = (m) => BIG / MiB / (m.wall / 1000);
  console.log(`One ${BIG / MiB} MiB file in the page cache (best of ${ROUNDS}):`);
  console.log(`  DLCChecksum        ${fmt(mibs(native), 0)} MiB/s, JS thread ${fmt(native.busy * 100)}% busy`);
  console.log(`  pure JavaScript    ${fmt(mibs(pure), 0)} MiB/s, JS thread ${fmt(pure.busy * 100)}% busy`);
  console.log(`  md5sum             ${fmt(mibs(md5sum), 0)} MiB/s`);
  console.log(`  ratio vs pure JavaScript: ${fmt(pure.wall / native.wall)}x`);
  console.log(`  ratio vs md5sum:          ${fmt(md5sum.wall / native.wall)}x`);
}

async function parallelFiles() {
  const files = Array.from({ length: 8 }, (_, i) => makeFile(`dlc-checksum-bench-par${i}.bin`, PARALLEL_SIZE));
  const dlcs = files.map((file, i) => ({ name: `p${i}`, vesk_id: 'v', affects_checksum: true, absolute_path: file }));
  const one = await best(() => nativeChecksum(dlcs[0]));
  const eight = await best(() => Promise.all(dlcs.map(nativeChecksum)));
  const throughput = (bytes, m) => bytes / MiB / (m.wall / 1000);
  const single = throughput(PARALLEL_SIZE, one);
  const all = throughput(8 * PARALLEL_SIZE, eight);
  const pool = process.env.UV_THREADPOOL_SIZE || '4 (default)';
  console.log(`8 files of ${PARALLEL_SIZE / MiB} MiB at once, thread pool ${pool}, ${os.cpus().length} cores:`);
  console.log(`  one file ${fmt(single, 0)} MiB/s, eight at once ${fmt(all, 0)} MiB/s`);
  console.log(`  throughput ratio eight/one: ${fmt(all / single)}x`);
}

async function smallObjects() {
  const dlcs = Array.from({ length: SMALL_CALLS }, (_, i) => ({
    name: `Pack ${i}`,
    vesk_id: `vesk-${i}`,
    steam_id: 1000 + i,
    affects_checksum: i % 2 === 0,
    dependencies: ['base-game'],
    replace_targets: [],
  }));
  const all = (fn) => () => Promise.all(dlcs.map(fn));
  const native = await best(all(nativeChecksum));
  const pure = await best(all(pureChecksum));
  const report = (what, m) =>
    console.log(`  ${what} ${fmt(SMALL_CALLS / (m.wall / 1000), 0)} calls/s, ` +
      `${fmt((m.activeMs * 1000) / SMALL_CALLS)} us of JS thread a call`);
  console.log(`${SMALL_CALLS} small DLC objects without a file (best of ${ROUNDS}):`);
  report('DLCChecksum    ', native);
  report('pure JavaScript', pure);
  console.log(`  JS-thread time per call, pure JavaScript / DLCChecksum: ${fmt(pure.activeMs / native.activeMs)}x`);
}

(async () => {
  await bigFile();
  await parallelFiles();
  await smallObjects();
})();
