'use strict';

// The command line in real pipelines and terminals: a pipe closed by
// `head`, Ctrl-C and SIGTERM with large files in flight, and the progress
// line in a pseudo-terminal made by script(1).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { ROOT, SKIP, oracle, tempDir } = require('./helpers');

const CLI = path.join(ROOT, 'bin', 'dlc-checksum.js');
const dir = tempDir();
const quote = (text) => `'${text.replace(/'/g, "'\\''")}'`;
const env = { ...process.env };
delete env.CI; // the progress line is off under CI

// Many small DLCs: more output than a pipe holds.
const many = Array.from({ length: 20_000 }, (_, i) => ({ name: `Pack ${i}`, vesk_id: 'v', affects_checksum: true }));
fs.writeFileSync(path.join(dir, 'many.json'), JSON.stringify(many));
const manyManifest = many.map((d) => ({ ...d, checksum: oracle(d) }));
fs.writeFileSync(path.join(dir, 'many-manifest.json'), JSON.stringify(manyManifest));

// DLCs over one large file: several seconds of hashing.
const large = path.join(dir, 'large.bin');
fs.writeFileSync(large, Buffer.alloc(512 << 20, 9));
const heavy = (count) => JSON.stringify(Array.from({ length: count }, (_, i) => (
  { name: `Large ${i}`, vesk_id: 'v', affects_checksum: true, absolute_path: large })));
fs.writeFileSync(path.join(dir, 'heavy8.json'), heavy(8));
fs.writeFileSync(path.join(dir, 'heavy4.json'), heavy(4));

// Resolves once the process has the large file open (it is hashing), or
// after a while where /proc cannot tell: a slow emulator may take seconds
// to start node, and a signal before its handlers are set would kill it.
async function hashing(pid) {
  const fds = `/proc/${pid}/fd`;
  for (let waited = 0; waited < 30_000; waited += 50) {
    if (!fs.existsSync(fds)) break;
    const open = fs.readdirSync(fds).some((fd) => {
      try {
        return fs.readlinkSync(path.join(fds, fd)) === large;
      } catch {
        return false;
      }
    });
    if (open) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
}

function shell(command) {
  return spawnSync('bash', ['-c', command], { cwd: dir, env, encoding: 'utf8', timeout: 120_000 });
}

for (const args of ['many.json', '--json many.json', '--check many-manifest.json']) {
  test(`a pipe closed by head: dlc-checksum ${args} | head -1`, { skip: SKIP.noPosixTools }, () => {
    const child = shell(`${quote(process.execPath)} ${quote(CLI)} ${args} | head -1; echo "status \${PIPESTATUS[0]}" >&2`);
    assert.match(child.stderr, /^status 0\n$/, 'no message, no stack trace, status 0');
    assert.equal(child.stdout.split('\n').length, 2);
  });
}

// The reader is gone before the command writes.
for (const flag of ['--help', '--version']) {
  test(`${flag} into a closed pipe ends quietly`, { skip: SKIP.noPosixTools }, () => {
    const child = shell(`{ sleep 0.3; ${quote(process.execPath)} ${quote(CLI)} ${flag}; } | true; echo "status \${PIPESTATUS[0]}" >&2`);
    assert.match(child.stderr, /^status 0\n$/);
  });
}

test('output that cannot be written: a message, no summary, its own status', { skip: SKIP.noDevFull }, () => {
  const full = fs.openSync('/dev/full', 'w');
  const child = spawnSync(process.execPath, [CLI, 'many.json'], { cwd: dir, env, stdio: ['ignore', full, 'pipe'], encoding: 'utf8' });
  fs.closeSync(full);
  assert.equal(child.stderr, 'dlc-checksum: cannot write output: ENOSPC: no space left on device, write\n');
  assert.equal(child.status, 3);
});

// Reading a FIFO waits for its writer, as cat does; until the DLCs are
// hashing, a signal keeps its default action and ends the process at once,
// whenever it comes.
for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`a manifest FIFO with no writer: ${signal} ends the process`, { skip: SKIP.noSignals }, async () => {
    const fifo = path.join(dir, `manifest-${signal}.fifo`);
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    const child = spawn(process.execPath, [CLI, fifo], { cwd: dir, env });
    await new Promise((resolve) => setTimeout(resolve, 300));
    child.kill(signal);
    const guard = setTimeout(() => child.kill('SIGKILL'), 20_000);
    const [, killedBy] = await new Promise((resolve) => child.on('close', (...result) => resolve(result)));
    clearTimeout(guard);
    assert.equal(killedBy, signal);
  });
}

test('a pipe closed by head after a failure keeps status 1', { skip: SKIP.noPosixTools }, () => {
  const manifest = manyManifest.map((d, i) => (i === 0 ? { ...d, checksum: '0'.repeat(32) } : d));
  fs.writeFileSync(path.join(dir, 'first-wrong.json'), JSON.stringify(manifest));
  const child = shell(`${quote(process.execPath)} ${quote(CLI)} --check first-wrong.json | head -1; echo "status \${PIPESTATUS[0]}" >&2`);
  assert.match(child.stdout, /^Pack 0: FAILED \(computed [0-9a-f]{32}, expected 0{32}; [^\n]*\)\n$/);
  assert.match(child.stderr, /^status 1\n$/);
});

for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) {
  test(`${signal} with 8 x 512 MiB in flight ends at once with ${status}, printing nothing partial`, { skip: SKIP.noSignals }, async () => {
    const child = spawn(process.execPath, [CLI, '--jobs', '8', 'heavy8.json'], { cwd: dir, env });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    await hashing(child.pid);
    child.kill(signal);
    const guard = setTimeout(() => child.kill('SIGKILL'), 10_000);
    const [code, killedBy] = await new Promise((resolve) => child.on('close', (...result) => resolve(result)));
    clearTimeout(guard);
    assert.equal(killedBy, null, 'ended by itself');
    assert.equal(code, status, stderr);
    assert.equal(stdout, '', 'no result of an interrupted run');
    assert.equal(stderr, '');
  });
}

// Runs a command line in a pseudo-terminal; returns what the terminal got.
function inTerminal(args) {
  const command = [process.execPath, CLI, ...args].map(quote).join(' ');
  const child = spawnSync('script', ['-qfec', command, '/dev/null'], { cwd: dir, env, encoding: 'utf8', timeout: 120_000 });
  assert.equal(child.status, 0, child.stdout + child.stderr);
  return child.stdout;
}

const PROGRESS = /\r\x1b\[2K[\d.]+ (MiB|GiB) \/ 2\.0 GiB +\d+%  \d+ MiB\/s  [\d:-]+ left/;
// The four result lines, computed once: each is an MD5 of the 512 MiB file.
let largeLines;
const lineOf = (i) => {
  if (!largeLines) {
    const fileContent = fs.readFileSync(large);
    largeLines = [0, 1, 2, 3].map((n) => `${oracle({ name: `Large ${n}`, vesk_id: 'v', affects_checksum: true }, { fileContent })}  Large ${n}`);
  }
  return largeLines[i];
};

// What stays on the screen: each line as the terminal shows it once a
// carriage return and erase-line have wiped what was drawn before.
const finalLines = (raw) => raw.split('\r\n').map((line) => line.split('\r\x1b[2K').at(-1));

test('in a terminal: a progress line is drawn, then cleared; the results stay clean', { skip: SKIP.noScript }, () => {
  const raw = inTerminal(['--jobs', '2', 'heavy4.json']);
  assert.match(raw, PROGRESS);
  const lines = finalLines(raw);
  assert.deepEqual(lines.slice(0, 4), [0, 1, 2, 3].map(lineOf));
  assert.match(lines[4], /^dlc-checksum: 4 checksums; 2\.0 GiB of DLC files in [\d.]+ s$/);
  assert.deepEqual(lines.slice(5), ['']);
});

test('in a terminal: --no-progress and --quiet draw nothing', { skip: SKIP.noScript }, () => {
  for (const flag of ['--no-progress', '--quiet']) {
    const screen = inTerminal([flag, '--jobs', '2', 'heavy4.json']);
    assert.doesNotMatch(screen, /\x1b/, flag);
  }
});

test('in a terminal with standard output redirected: results stay clean', { skip: SKIP.noScript }, () => {
  const out = path.join(dir, 'out.txt');
  const command = `${[process.execPath, CLI, '--jobs', '2', 'heavy4.json'].map(quote).join(' ')} > ${quote(out)}`;
  const child = spawnSync('script', ['-qfec', command, '/dev/null'], { cwd: dir, env, encoding: 'utf8', timeout: 120_000 });
  assert.equal(child.status, 0, child.stdout);
  assert.match(child.stdout, PROGRESS);
  assert.equal(fs.readFileSync(out, 'utf8'), [0, 1, 2, 3].map((i) => `${lineOf(i)}\n`).join(''));
});
