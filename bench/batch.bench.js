'use strict';

// checksumAll against its named peers, each pair in the same process, over
// several rounds (min/median/max of the ratios):
//  - 64 cached files of 64 MiB: checksumAll against
//    Promise.all(dlcs.map((d) => checksum(d))) with default concurrency,
//    under each kernel this machine has (DLC_CHECKSUM_KERNEL in a child);
//  - a mixed install, 2 x 256 MiB and 400 x 256 KiB: the same two;
//  - 100,000 file-less DLCs: checksumAll against hashing the same bytes
//    with node:crypto in JavaScript;
//  - one big file: checksumAll([dlc]) against checksum(dlc);
//  - the command line on a manifest of 100,000 file-less DLCs against
//    bench/plain-cli.js (JSON.parse, node:crypto, the same lines), whole
//    processes, with their peak resident memory.
//   node bench/batch.bench.js [--quick]
const { filelessDlcs, filelessInJs } = require('./fileless.js');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const { makeFile, KiB, MiB } = require('./files.js');
const { seconds, spread, dlcOf, alternate } = require('./measure.js');

const quick = process.argv.includes('--quick');
const ROUNDS = quick ? 3 : 5;

const dlc = dlcOf;

// Rounds of `ours` and `peer`, alternating, after one of each to warm up;
// returns the ratios peer/ours.
async function ratios(ours, peer) {
  await ours();
  await peer();
  return alternate(ROUNDS, ours, peer);
}

function installOf(sizes) {
  return sizes.map((size, i) => dlc(makeFile(`dlc-bench-${size}-${i}.bin`, size), i));
}

// Child mode: one scenario under the kernel the environment forces.
async function scenario(name) {
  const { checksum, checksumAll, getKernel } = require('../promises');
  const viaChecksum = (dlcs) => Promise.all(dlcs.map((d) => checksum(d)));
  let dlcs;
  if (name === 'files') dlcs = installOf(Array(quick ? 32 : 64).fill(64 * MiB));
  if (name === 'mixed') dlcs = installOf([...Array(2).fill(256 * MiB), ...Array(400).fill(256 * KiB)]);
  if (name === 'big') dlcs = installOf([(quick ? 512 : 1024) * MiB]);
  if (dlcs) {
    const bytes = dlcs.length * 0 + require('node:fs').statSync(dlcs[0].absolute_path).size;
    let ours = 0;
    const r = await ratios(
      async () => {
        const t = await seconds(() => checksumAll(dlcs));
        ours = Math.max(ours, bytes === 0 ? 0 : 1 / t);
      },
      () => viaChecksum(dlcs),
    );
    return { kernel: getKernel(), ratios: r };
  }
  if (name === 'fileless') {
    const count = quick ? 20000 : 100000;
    const list = filelessDlcs(count);
    const inJs = () => filelessInJs(list);
    const [a, b] = [await checksumAll(list), inJs()];
    if (a.some((x, i) => x !== b[i])) throw new Error('file-less checksums differ from node:crypto');
    return { kernel: getKernel(), ratios: await ratios(() => checksumAll(list), inJs) };
  }
  throw new Error(`no scenario ${name}`);
}

// Wall time and peak resident memory (KiB, from GNU time where there is one)
// of one command.
function run(args) {
  const time = fs.existsSync('/usr/bin/time') ? ['/usr/bin/time', '-f', '%M'] : [];
  const start = performance.now();
  const child = spawnSync(time[0] ?? process.execPath, [...time.slice(1), ...(time.length ? [process.execPath] : []), ...args], {
    encoding: 'utf8',
    maxBuffer: 1 << 30,
  });
  const seconds = (performance.now() - start) / 1000;
  if (child.status !== 0) throw new Error(child.stderr);
  return { seconds, kib: Number(child.stderr.trim().split('\n').at(-1)) || 0, stdout: child.stdout };
}

function commandLine() {
  const count = quick ? 20000 : 100000;
  const manifest = path.join(require('node:os').tmpdir(), `dlc-bench-manifest-${count}.json`);
  fs.writeFileSync(manifest, JSON.stringify(filelessDlcs(count)));
  const cli = [path.join(__dirname, '..', 'bin', 'dlc-checksum.js'), '--quiet', manifest];
  const plain = [path.join(__dirname, 'plain-cli.js'), manifest];
  if (run(cli).stdout !== run(plain).stdout) throw new Error('the command line and the plain script differ');
  const ratios = [];
  const memory = [];
  for (let round = 0; round < ROUNDS; round++) {
    const ours = run(cli);
    const peer = run(plain);
    ratios.push(ours.seconds / peer.seconds);
    memory.push(ours.kib / 1024);
  }
  console.log(`command line on ${count} file-less DLCs: time vs the plain script: ${spread(ratios)} (< 1.5 wanted); ` +
    `peak RSS ${spread(memory)} MiB`);
}

function inChild(name, kernel) {
  const child = spawnSync(process.execPath, [__filename, '--scenario', name, ...(quick ? ['--quick'] : [])], {
    env: { ...process.env, DLC_CHECKSUM_KERNEL: kernel },
    encoding: 'utf8',
  });
  if (child.status !== 0) throw new Error(child.stderr);
  return JSON.parse(child.stdout);
}

async function main() {
  const at = process.argv.indexOf('--scenario');
  if (at >= 0) {
    process.stdout.write(JSON.stringify(await scenario(process.argv[at + 1])));
    return;
  }
  console.log(`ratios, min / median / max of ${ROUNDS} rounds (> 1: checksumAll is faster)`);
  const seen = new Set();
  for (const kernel of ['scalar', 'avx2', 'avx512']) {
    const { kernel: ran, ratios: r } = inChild('files', kernel);
    if (seen.has(ran)) continue;
    seen.add(ran);
    console.log(`${quick ? 32 : 64} x 64 MiB, kernel ${ran.padEnd(6)}: checksumAll vs Promise.all(checksum): ${spread(r)}`);
  }
  const mixed = inChild('mixed', 'auto');
  console.log(`mixed 2 x 256 MiB + 400 x 256 KiB (${mixed.kernel}): checksumAll vs Promise.all(checksum): ${spread(mixed.ratios)}`);
  const fileless = inChild('fileless', 'auto');
  console.log(`${quick ? '20,000' : '100,000'} file-less DLCs (${fileless.kernel}): checksumAll vs node:crypto in JS: ${spread(fileless.ratios)}`);
  const big = inChild('big', 'auto');
  console.log(`one ${quick ? 512 : 1024} MiB file (${big.kernel}): checksumAll vs checksum: ${spread(big.ratios)}`);
  commandLine();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
