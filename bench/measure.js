'use strict';

// What the JavaScript benchmarks measure with: wall-clock seconds, the
// spread of rounds, and a cold page cache.
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');

// The seconds `run` takes: a number, or a promise of one when `run`
// returns a promise.
function elapsed(run) {
  const start = performance.now();
  const done = run();
  const stop = () => (performance.now() - start) / 1000;
  return done && typeof done.then === 'function' ? done.then(stop) : stop();
}

// The same, always as a promise.
async function seconds(fn) {
  return elapsed(fn);
}

// The value of --NAME=VALUE on the command line, or `fallback`.
function option(name, fallback) {
  const found = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return found ? found.slice(name.length + 3) : fallback;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// "min / median / max" of the values, each as `format` writes it.
function spread(values, format = (v) => v.toFixed(2)) {
  if (values.length === 0) return '-';
  const sorted = [...values].sort((a, b) => a - b);
  return `${format(sorted[0])} / ${format(median(sorted))} / ${format(sorted[sorted.length - 1])}`;
}

// Writes dirty pages back and drops the page cache (root only): whether it
// could.
function dropCaches() {
  try {
    execFileSync('sync');
    fs.writeFileSync('/proc/sys/vm/drop_caches', '3');
    return true;
  } catch {
    return false;
  }
}

// A DLC object for a benchmark file.
const dlcOf = (file, i = 0) => ({ name: `pack ${i}`, vesk_id: `v${i}`, affects_checksum: true, absolute_path: file });

// `rounds` rounds of `ours` and `peer`, alternating, each timed by `time`
// (seconds, or a cold variant); the peer's time over ours, one per round.
async function alternate(rounds, ours, peer, time = seconds) {
  const ratios = [];
  for (let round = 0; round < rounds; round++) {
    const a = await time(ours);
    const b = await time(peer);
    ratios.push(b / a);
  }
  return ratios;
}

module.exports = { elapsed, seconds, option, median, spread, dropCaches, dlcOf, alternate };
