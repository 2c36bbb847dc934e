'use strict';

// Reading cold files from this machine's disk (drop_caches before every
// timed run; root only): the command line by default, where the disk is
// measured, against peers run in the same script, alternating:
//  - DLC_CHECKSUM_SEEK_PENALTY=never (the lanes, whatever the disk says):
//    64 x 64 MiB and an install's shape;
//  - `cat` of the same files with 8 processes (the disk's bandwidth), for
//    32 x 64 MiB; node's start-up is in the command line's time.
// Prints each case's speed against its peer (peer time / ours): min /
// median / max over the rounds, and what the default decided
// (NODE_DEBUG=dlc-checksum).
//
//   node bench/disks.bench.js [--rounds=N] [--cases=1,2,3]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { makeShape } = require('./shapes.js');
const { seconds, option, spread, dropCaches, dlcOf, alternate } = require('./measure.js');
const ROUNDS = Number(option('rounds', 3));
// Which cases (1-3) to run: all by default.
const only = option('cases', '1,2,3').split(',').map(Number);
const cli = path.join(__dirname, '..', 'bin', 'dlc-checksum.js');

if (!dropCaches()) {
  console.error('disks.bench.js: needs root (it drops the page cache before each run)');
  process.exit(2);
}

// A JSON file of the DLCs of `files`, for the command line.
function dlcFile(name, files) {
  const file = path.join(os.tmpdir(), `dlc-bench-disks-${name}.json`);
  fs.writeFileSync(file, JSON.stringify(files.map(dlcOf)));
  return file;
}

function run(command, args, env, options = {}) {
  const child = spawnSync(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'], ...options });
  if (child.status !== 0) throw new Error(`${command} failed: ${child.stderr}`);
  return String(child.stderr);
}

async function cold(fn) {
  dropCaches();
  return seconds(fn);
}

const ourCli = (json, env = {}) => () => run(process.execPath, [cli, json], env);
const cat8 = (files) => () => {
  const list = files.join('\n');
  run('xargs', ['-d', '\n', '-P', '8', '-n', String(Math.ceil(files.length / 8)), 'cat'], {}, { input: list, stdio: ['pipe', 'ignore', 'pipe'] });
};

// Rounds of ours and the peer, alternating, each cold; the peer's time over ours.
const versus = (ours, peer) => alternate(ROUNDS, ours, peer, cold);

function decided(json) {
  dropCaches();
  const lines = run(process.execPath, [cli, json], { NODE_DEBUG: 'dlc-checksum' }).split('\n');
  return lines.filter((line) => line.includes(' disk ')).map((line) => line.replace(/^.*? disk /, '')).join('; ');
}

(async () => {
  const many = makeShape('64x64MiB', { warm: false });
  const install = makeShape('install', { warm: false });
  const half = many.files.slice(0, 32);
  const cases = [
    ['64 x 64 MiB: default / never', dlcFile('64x64', many.files), (json) => ourCli(json, { DLC_CHECKSUM_SEEK_PENALTY: 'never' })],
    [`${install.title}: default / never`, dlcFile('install', install.files), (json) => ourCli(json, { DLC_CHECKSUM_SEEK_PENALTY: 'never' })],
    ['32 x 64 MiB: default / cat with 8 processes', dlcFile('32x64', half), () => cat8(half)],
  ];
  for (const [title, json, peer] of cases.filter((_, i) => only.includes(i + 1))) {
    const ratios = await versus(ourCli(json), peer(json));
    console.log(`${title}: ${spread(ratios)} (speed; ${ROUNDS} rounds, cold)`);
    console.log(`  decided: ${decided(json)}`);
  }
  if (!only.includes(3)) return;
  // Against cat, node's start-up counts: what a reader that took no longer
  // than cat would reach with it, and the command line's time without it
  // (the batch's own, as its summary gives it).
  const json = cases[2][1];
  const ceiling = [];
  const own = [];
  for (let round = 0; round < ROUNDS; round++) {
    const start = await seconds(() => run(process.execPath, ['-e', '0'], {}));
    const catTime = await cold(cat8(half));
    dropCaches();
    const summary = run(process.execPath, [cli, json], {});
    const batch = Number(/ in ([\d.]+) s$/m.exec(summary)[1]);
    ceiling.push(catTime / (start + catTime));
    own.push(catTime / batch);
  }
  console.log(`  a reader as fast as cat, with node's start-up: ${spread(ceiling)} of cat's speed`);
  console.log(`  the command line's batch alone (its summary's time) / cat: ${spread(own)}`);
})();
