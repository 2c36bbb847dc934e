'use strict';

// Shared test helpers: an independent checksum oracle, call-count checks made
// at exit, and a child-process runner.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const { DLCChecksum } = require(ROOT);

// The built-in salt; the checksum feeds it followed by one zero byte.
const { BUILT_IN_SALT: SALT } = require('../tools/salt-source.js');

// The checksum of a record, computed with node:crypto from the definition:
// fields in feed order, the file's content, the salt and its zero byte.
function oracle(record, { salt = SALT, fileContent = Buffer.alloc(0) } = {}) {
  const r = {
    path: '',
    steam_id: 'undefined',
    rail_id: '0',
    dependencies: [],
    replace_targets: [],
    ...record,
  };
  const name = Buffer.from(r.name, 'utf8');
  const hash = crypto.createHash('md5');
  hash.update(name);
  hash.update(String(name.length));
  for (const text of [r.path, r.steam_id, r.rail_id, r.vesk_id, ...r.dependencies, ...r.replace_targets]) {
    hash.update(Buffer.from(text, 'utf8'));
  }
  hash.update(r.affects_checksum ? 'y' : 'n');
  hash.update(fileContent);
  hash.update(salt + '\0', 'latin1');
  return hash.digest('hex');
}

const expectations = [];
process.on('exit', () => {
  for (const { name, expected, actual } of expectations) {
    if (actual !== expected) {
      process.exitCode = 1;
      console.error(`${name}: expected ${expected} call(s), got ${actual}`);
    }
  }
});

// Wraps fn; at exit, the wrapper must have been called exactly `times` times.
function mustCall(fn = () => {}, times = 1) {
  const entry = { name: `mustCall(${fn.name || 'anonymous'})`, expected: times, actual: 0 };
  expectations.push(entry);
  return function (...args) {
    entry.actual++;
    return fn.apply(this, args);
  };
}

function mustNotCall(what = 'callback') {
  return mustCall(() => {
    throw new Error(`${what} must not be called`);
  }, 0);
}

// One DLCChecksum call; resolves with the callback's receiver and arguments.
function callChecksum(dlc) {
  return new Promise((resolve) => {
    const returned = DLCChecksum(
      dlc,
      mustCall(function (...args) {
        resolve({ self: this, args });
      }),
    );
    assert.equal(returned, undefined);
  });
}

async function checksumOf(dlc) {
  const { args } = await callChecksum(dlc);
  assert.equal(args.length, 1);
  assert.equal(typeof args[0], 'string', `expected a checksum, got ${args[0]}`);
  return args[0];
}

function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-checksum-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A file `name` in `folder` of `size` bytes, each `byte`; returns its path.
function filledFile(folder, name, size, byte) {
  const file = path.join(folder, name);
  fs.writeFileSync(file, Buffer.alloc(size, byte));
  return file;
}

// A small, fast, seeded generator (mulberry32), so that a failure names
// its seed: next() in [0, 1), int(n), pick(list), chance(p).
function seededRandom(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (list) => list[int(list.length)], chance: (p) => next() < p };
}

// filledFile's maker for one folder and byte: fileOf(name, size).
const filesIn = (folder, byte) => (name, size) => filledFile(folder, name, size, byte);

// Runs a fixture script in a child Node process.
function runFixture(name, { args = [], nodeOptions = [], timeout = 120_000, env } = {}) {
  return spawnSync(process.execPath, [...nodeOptions, path.join(__dirname, 'fixtures', name), ...args], {
    cwd: ROOT,
    encoding: 'utf8',
    timeout,
    env: env && { ...process.env, ...env },
  });
}

const MINIMAL = Object.freeze({ name: 'Season Pass', vesk_id: 'vesk-1', affects_checksum: true });

// Another user than root, for tests that root runs: nobody's IDs.
const NOBODY = 65534;
const asAnotherUserSkip = (() => {
  if (process.platform !== 'linux') return 'another user is made with setpriv(1), on Linux';
  if (process.getuid() !== 0) return 'needs root, to run as another user';
  if (spawnSync('setpriv', ['--version']).status !== 0) return 'no setpriv(1) (util-linux)';
  return false;
})();

// A hang guard for a child process, not a timing: under an emulator (qemu,
// or wine, which runs every Windows test here), among a whole suite run at
// once, a child takes many times as long.
const CHILD_TIMEOUT_MS = process.env.DLC_TEST_EMULATOR === 'qemu' || process.platform === 'win32' ? 600_000 : 60_000;

// Runs `script` (Node code, CommonJS, which may require 'dlc-checksum/promises')
// as the user nobody, or as root without its power over file permissions
// (`{ root: true }`), in a copy of the package that such a process can
// read. Returns spawnSync's result.
let packageCopy;
function runAs(script, { root = false, cwd, timeout = CHILD_TIMEOUT_MS } = {}) {
  if (!packageCopy) {
    packageCopy = fs.mkdtempSync(path.join(os.tmpdir(), 'dlc-checksum-readable-'));
    process.on('exit', () => fs.rmSync(packageCopy, { recursive: true, force: true }));
    const to = path.join(packageCopy, 'node_modules', 'dlc-checksum');
    for (const part of ['package.json', 'index.js', 'promises.js', 'lib', path.join('build', 'Release', 'DLCChecksum.node')]) {
      fs.cpSync(path.join(ROOT, part), path.join(to, part), { recursive: true });
    }
    fs.cpSync(path.dirname(require.resolve('node-gyp-build/package.json')), path.join(to, 'node_modules', 'node-gyp-build'), { recursive: true });
    for (const folder of [packageCopy, path.join(packageCopy, 'node_modules')]) fs.chmodSync(folder, 0o755);
  }
  const who = root
    ? ['--bounding-set=-dac_override,-dac_read_search,-fowner', '--inh-caps=-all']
    : [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups'];
  return spawnSync('setpriv', [...who, process.execPath, '-e', script], {
    cwd: cwd ?? packageCopy,
    env: { ...process.env, NODE_PATH: path.join(packageCopy, 'node_modules') },
    encoding: 'utf8',
    timeout,
  });
}

// Why a test cannot run on this platform, or false. Each reason is listed in
// CONTRIBUTING.md's table of what test:platforms skips.
const WINDOWS = process.platform === 'win32';
const SKIP = {
  // /proc/self/mem opens as a regular file and fails its first read.
  noReadError: process.platform !== 'linux' && 'no file that opens and then fails to read (Linux: /proc/self/mem)',
  noPosixFiles: WINDOWS && 'no FIFOs, /dev/zero, symbolic link loops or paths through a file here',
  noSignals: WINDOWS && 'Windows delivers no POSIX signals to a process',
  noPosixTools: WINDOWS && 'bash, head and script(1) are POSIX tools',
  noDevFull: process.platform !== 'linux' && '/dev/full (a device whose writes fail) is Linux only',
  // sysfs attributes report 4096 bytes at open and read fewer.
  noSysfs: process.platform !== 'linux' && 'no sysfs, whose files end before their size at open (Linux only)',
  // Root reads any file; its tests run as root without that power (runAs).
  noPermissions: WINDOWS ? 'file permissions cannot refuse reading here'
    : process.getuid?.() === 0 && asAnotherUserSkip && `root reads any file, and ${asAnotherUserSkip}`,
  // The Windows build is cross-compiled (tools/platforms/build-win32.sh).
  noNodeGyp: WINDOWS && 'no compiler for node-gyp on Windows here',
  // Resident memory under wine is wine's heap, and under qemu-user (which
  // test:platforms names) it holds the emulator's translated code: neither
  // measures the add-on, and 400,000 emulated calls take minutes. Memory
  // figures are taken natively, on linux-x64.
  noMemoryFigures: WINDOWS ? 'resident memory is not measured under wine'
    : process.env.DLC_TEST_EMULATOR === 'qemu' && 'resident memory is not measured under qemu',
  // Texts past V8's longest string: gigabytes of memory and minutes under an
  // emulator, for a fault in the JavaScript alone, which linux-x64 shows.
  noHugeTexts: WINDOWS ? 'texts past 2^29 characters are not built under wine'
    : process.env.DLC_TEST_EMULATOR === 'qemu' && 'texts past 2^29 characters are not built under qemu',
  // Inputs of megabytes, timed: minutes under an emulator, for a property of
  // the JavaScript alone, which linux-x64 shows.
  noTimingUnderEmulation: WINDOWS ? 'the scanner is timed on linux-x64, not under wine'
    : process.env.DLC_TEST_EMULATOR === 'qemu' && 'the scanner is timed on linux-x64, not under qemu',
  // The README's samples are JavaScript and POSIX shell, the same on every
  // platform; compiling them with tsc takes minutes under an emulator.
  noReadmeSamples: WINDOWS ? 'the README\'s samples are run on linux-x64, not under wine'
    : process.env.DLC_TEST_EMULATOR === 'qemu' && 'the README\'s samples are run on linux-x64, not under qemu',
  // The packed tarball is the same on every platform; its analysis
  // (publint, and arethetypeswrong, which loads TypeScript) takes a core for
  // half a minute under an emulator, for files linux-x64 checks.
  noTarballAnalysis: process.env.DLC_TEST_EMULATOR === 'qemu' && 'the tarball is analysed on linux-x64, not under qemu',
  // script(1) takes other options outside Linux.
  noScript: process.platform !== 'linux' && 'script(1) differs outside Linux',
};

module.exports = {
  CHILD_TIMEOUT_MS,
  NOBODY,
  asAnotherUserSkip,
  runAs,
  ROOT,
  SALT,
  MINIMAL,
  SKIP,
  DLCChecksum,
  oracle,
  mustCall,
  mustNotCall,
  callChecksum,
  checksumOf,
  tempDir,
  filledFile,
  filesIn,
  seededRandom,
  runFixture,
};
