'use strict';

// priority: 'background' against the default, in the same script, rounds
// alternating (root: the page cache is dropped before each cold round):
//  - a game's random 4 KiB O_DIRECT reads, one every 2 ms
//    (bench/game-reader.py), during a cold batch on this machine's disk:
//    p99 latency with background / with the default (goal <= 0.3);
//  - 8 busy threads' work during a cached batch: with a background batch /
//    with nothing else running (goal >= 0.9);
//  - a background batch with nothing else running / the default, time
//    (goal <= 1.2), cached (case 3) and cold (case 4: the pacing must not
//    take this process's own reads for another's).
//   node bench/background.bench.js [--rounds=N] [--files=N] [--file-mib=N] [--cases=1,2,3]
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { parseArgs } = require('node:util');
const { Worker } = require('node:worker_threads');
const { checksumAll } = require('../promises');
const { seconds, spread, dropCaches, alternate } = require('./measure.js');

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    files: { type: 'string', default: '16' },
    'file-mib': { type: 'string', default: '64' },
    cases: { type: 'string', default: '1,2,3,4' },
    dir: { type: 'string', default: path.join(__dirname, '..', 'build', 'bench-background') },
  },
});
const rounds = Number(values.rounds);
const cases = values.cases.split(',').map(Number);
// On this machine's disk, not in a tmpfs.
fs.mkdirSync(values.dir, { recursive: true });
process.on('exit', () => fs.rmSync(values.dir, { recursive: true, force: true }));
const install = Array.from({ length: Number(values.files) }, (_, i) => {
  const file = path.join(values.dir, `pack-${i}.bin`);
  const chunk = Buffer.alloc(1 << 20, i + 1);
  const fd = fs.openSync(file, 'w');
  for (let m = 0; m < Number(values['file-mib']); m++) fs.writeSync(fd, chunk);
  fs.closeSync(fd);
  return { name: `pack ${i}`, vesk_id: `v${i}`, affects_checksum: true, absolute_path: file };
});
const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(list.length * p))];

async function gameP99During(options) {
  const game = path.join(values.dir, 'game.bin');
  if (!fs.existsSync(game)) fs.writeFileSync(game, Buffer.alloc(512 << 20, 7));
  if (!dropCaches()) throw new Error('the cold case needs root (drop_caches)');
  const reader = spawn('python3', [path.join(__dirname, 'game-reader.py'), game], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  reader.stdout.on('data', (d) => (out += d));
  await new Promise((resolve) => setTimeout(resolve, 200));
  await checksumAll(install, options);
  reader.stdin.end();
  await new Promise((resolve) => reader.on('close', resolve));
  const latencies = out.trim().split('\n').map(Number);
  return percentile(latencies, 0.99);
}

// 8 threads counting for `ms`: how far they got in all.
function busyWork(ms) {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const end = Date.now() + workerData; let n = 0;
    while (Date.now() < end) { for (let i = 0; i < 1e5; i++) n++; }
    parentPort.postMessage(n);`;
  return Promise.all(
    Array.from({ length: 8 }, () => new Promise((resolve) => new Worker(source, { eval: true, workerData: ms }).once('message', resolve))),
  ).then((counts) => counts.reduce((a, b) => a + b, 0));
}

// The seconds `run` takes from a cold page cache.
async function coldSeconds(run) {
  if (!dropCaches()) throw new Error('the cold case needs root (drop_caches)');
  return seconds(run);
}
const byDefault = () => checksumAll(install);
const inBackground = () => checksumAll(install, { priority: 'background' });

(async () => {
  if (cases.includes(4)) {
    const ratios = await alternate(rounds, byDefault, inBackground, coldSeconds);
    console.log(`a cold background batch alone / the default, time: ${spread(ratios, (v) => v.toFixed(3))} (goal <= 1.2)`);
  }
  if (cases.includes(1)) {
    const ratios = [];
    for (let round = 0; round < rounds; round++) {
      const normal = await gameP99During({});
      const background = await gameP99During({ priority: 'background' });
      ratios.push(background / normal);
      console.log(`  round ${round}: game p99 ${background.toFixed(2)} ms with background, ${normal.toFixed(2)} ms with the default`);
    }
    console.log(`game's 4 KiB O_DIRECT read p99 during a cold batch, background / default: ${spread(ratios, (v) => v.toFixed(3))} (goal <= 0.3)`);
  }
  await checksumAll(install); // cached from here on
  if (cases.includes(2)) {
    const ratios = [];
    for (let round = 0; round < rounds; round++) {
      const alone = await busyWork(2000);
      let running = true;
      const loop = (async () => {
        while (running) await checksumAll(install, { priority: 'background' });
      })();
      const beside = await busyWork(2000);
      running = false;
      await loop;
      ratios.push(beside / alone);
    }
    console.log(`8 busy threads' work beside a cached background batch / alone: ${spread(ratios, (v) => v.toFixed(3))} (goal >= 0.9)`);
  }
  if (cases.includes(3)) {
    const ratios = await alternate(rounds, byDefault, inBackground);
    console.log(`a cached background batch alone / the default, time: ${spread(ratios, (v) => v.toFixed(3))} (goal <= 1.2)`);
  }
})();
