'use strict';

// checksumAll: its kernel, inputs, errors, options and its share of the
// thread pool. (Its reading of DLC objects against the add-on's own:
// dlc-object.test.js.)
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, MINIMAL, SKIP, DLCChecksum, oracle, tempDir, filesIn, mustCall, runFixture } = require('./helpers');
const { checksum, checksumAll, getKernel, setConcurrency, getConcurrency } = require('dlc-checksum/promises');
// Batch tasks running or queued on the process's batch threads.
const batchTasks = () => {
  const [, running, queued] = require('../lib/binding.js').batchThreads();
  return running + queued;
};
const { FileUnavailableError } = require('../lib/errors.js');
const { spawnSync } = require('node:child_process');

const dir = tempDir();
const fileOf = filesIn(dir, 0x33);
const BIG = fileOf('big.bin', 64 << 20);
const withFile = (file, i = 0) => ({ ...MINIMAL, name: `pack ${i}`, absolute_path: file });
const isAbortError = (error) => error.name === 'AbortError' && error.code === 'ABORT_ERR';

test('getKernel: the kernel the variable asked for, else the best there is', () => {
  const kernelWith = (value) =>
    spawnSync(process.execPath, ['-e', "console.log(require('dlc-checksum/promises').getKernel())"], {
      cwd: ROOT,
      env: { ...process.env, DLC_CHECKSUM_KERNEL: value },
      encoding: 'utf8',
    }).stdout.trim();
  const best = kernelWith('auto');
  assert.equal(kernelWith('no such kernel'), best);
  assert.equal(kernelWith('scalar'), 'scalar');
  if (!process.env.DLC_CHECKSUM_KERNEL) assert.equal(getKernel(), best);
});

test('dlcs: an array or any iterable; results in input order', async () => {
  const dlcs = [withFile(BIG), { ...MINIMAL, name: 'b' }, { ...MINIMAL, name: 'c' }];
  const expected = await Promise.all(dlcs.map((dlc) => checksum(dlc)));
  assert.deepEqual(await checksumAll(dlcs), expected);
  assert.deepEqual(await checksumAll(new Set(dlcs)), expected);
  assert.deepEqual(await checksumAll((function* each() { yield* dlcs; })()), expected);
  assert.deepEqual(await checksumAll([]), []);
});

test('dlcs: anything else rejects with ERR_INVALID_ARG_TYPE', async () => {
  for (const bad of [undefined, null, 5, 'abc', { length: 1, 0: MINIMAL }]) {
    await assert.rejects(checksumAll(bad), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  }
});

// The TypeError of checksum(), prefixed with the DLC's index; nothing runs.
const invalid = [
  ['not an object', 7],
  ['missing name', { vesk_id: 'v', affects_checksum: true }],
  ['missing vesk_id', { name: 'n', affects_checksum: true }],
  ['affects_checksum not a boolean', { ...MINIMAL, affects_checksum: 1 }],
  ['U+0000 in absolute_path', { ...MINIMAL, absolute_path: '/a\u0000b' }],
  ['a lone surrogate in absolute_path', { ...MINIMAL, absolute_path: '/a\ud800' }],
];
for (const [what, bad] of invalid) {
  test(`a DLC that fails validation rejects the batch before anything runs: ${what}`, async () => {
    let thrown;
    try {
      DLCChecksum(bad, () => {});
    } catch (error) {
      thrown = error;
    }
    const onProgress = mustCall(() => {}, 0);
    // An earlier test's workers that found nothing left end first: the
    // count is the process's.
    while (batchTasks() > 0) await new Promise((resolve) => setTimeout(resolve, 5));
    await assert.rejects(checksumAll([MINIMAL, withFile(BIG), bad], { onProgress }), (error) => {
      assert.ok(error instanceof TypeError);
      assert.equal(error.message, `dlcs[2]: ${thrown.message}`);
      return true;
    });
    assert.equal(batchTasks(), 0);
  });
}

test('what a getter throws rejects the batch unchanged', async () => {
  const thrown = new RangeError('from a getter');
  const dlc = { ...MINIMAL, get steam_id() { throw thrown; } };
  await assert.rejects(checksumAll([MINIMAL, dlc]), (error) => error === thrown);
});

test('requireFile: each unavailable file is its own Error, with code and path', async () => {
  const missing = path.join(dir, 'missing.bin');
  const results = await checksumAll([withFile(BIG), withFile(missing), withFile(dir), MINIMAL], { requireFile: true });
  assert.equal(results[0], await checksum(withFile(BIG)));
  assert.ok(results[1] instanceof FileUnavailableError);
  assert.equal(results[1].code, 'ENOENT');
  assert.equal(results[1].path, missing);
  assert.equal(results[1].syscall, 'open');
  assert.equal(results[2].code, 'EISDIR');
  assert.equal(results[3], oracle(MINIMAL));
});

test('onProgress: reports over the whole batch, the last one complete', async () => {
  const small = fileOf('small.bin', 1000);
  const reports = [];
  const dlcs = [withFile(BIG), withFile(small), MINIMAL, withFile(path.join(dir, 'missing.bin'))];
  await checksumAll(dlcs, { onProgress: (report) => reports.push(report) });
  const last = reports.at(-1);
  assert.deepEqual(last, { transferred: (64 << 20) + 1000, total: (64 << 20) + 1000, percent: 100, done: 4, count: 4, reused: 0 });
  for (const report of reports) assert.ok(report.transferred <= report.total && report.done <= report.count);
});

test('signal: already aborted, or aborted by a getter, rejects before anything runs', async () => {
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(checksumAll([MINIMAL], { signal: controller.signal }), isAbortError);
  const late = new AbortController();
  const dlc = { ...MINIMAL, get path() { late.abort(); return 'p'; } };
  await assert.rejects(checksumAll([dlc], { signal: late.signal }), isAbortError);
});

test('signal: aborted while hashing, the batch rejects and its pool threads come free', async () => {
  const controller = new AbortController();
  const dlcs = Array.from({ length: 32 }, (_, i) => withFile(BIG, i));
  const running = checksumAll(dlcs, {
    signal: controller.signal,
    onProgress: ({ transferred }) => {
      if (transferred > 0) controller.abort();
    },
  });
  await assert.rejects(running, isAbortError);
  while (batchTasks() > 0) await new Promise((resolve) => setTimeout(resolve, 5));
});

test('a batch runs at most the concurrency limit of tasks at once', async () => {
  const saved = getConcurrency();
  setConcurrency(2);
  try {
    let most = 0;
    const watch = setInterval(() => (most = Math.max(most, require('../lib/binding.js').batchThreads()[1])), 1);
    const dlcs = Array.from({ length: 16 }, (_, i) => withFile(BIG, i));
    const results = await checksumAll(dlcs);
    clearInterval(watch);
    assert.equal(results.length, 16);
    assert.ok(most >= 1 && most <= 2, `ran ${most} at once`);
  } finally {
    setConcurrency(saved);
  }
});

test('maxOpenFiles: integers from 1, else ERR_INVALID_ARG_TYPE or ERR_OUT_OF_RANGE', async () => {
  for (const [maxOpenFiles, code] of [['4', 'ERR_INVALID_ARG_TYPE'], [null, 'ERR_INVALID_ARG_TYPE'], [4n, 'ERR_INVALID_ARG_TYPE'],
    [0, 'ERR_OUT_OF_RANGE'], [-1, 'ERR_OUT_OF_RANGE'], [1.5, 'ERR_OUT_OF_RANGE'], [NaN, 'ERR_OUT_OF_RANGE'],
    [Infinity, 'ERR_OUT_OF_RANGE'], [2 ** 32, 'ERR_OUT_OF_RANGE']]) {
    await assert.rejects(checksumAll([MINIMAL], { maxOpenFiles }), { code }, String(maxOpenFiles));
  }
  assert.deepEqual(await checksumAll([withFile(BIG)], { maxOpenFiles: 2 ** 32 - 1 }), [await checksum(withFile(BIG))]);
});

// The descriptors the process holds, counted while a batch runs: they
// never pass the bound. (A bound ignored shows at once: each thread keeps
// a file open for each of its lanes.)
test('maxOpenFiles: the batch never holds more files open at once', { skip: SKIP.noSysfs }, async () => {
  const folder = path.join(dir, 'bounded');
  fs.mkdirSync(folder);
  const contents = Array.from({ length: 96 }, (_, i) => Buffer.alloc(1 << 20, i));
  const dlcs = contents.map((content, i) => {
    const file = path.join(folder, `f${i}.bin`);
    fs.writeFileSync(file, content);
    return withFile(file, i);
  });
  const expected = dlcs.map((dlc, i) => oracle(dlc, { fileContent: contents[i] }));
  const openNow = () => fs.readdirSync('/proc/self/fd').length;
  const before = openNow();
  for (const bound of [1, 3]) {
    let most = 0;
    let running = true;
    const watch = () => {
      most = Math.max(most, openNow());
      if (running) setImmediate(watch);
    };
    watch();
    const results = await checksumAll(dlcs, { maxOpenFiles: bound });
    running = false;
    assert.deepEqual(results, expected);
    assert.ok(most - before <= bound, `${most - before} files open at once, with a bound of ${bound}`);
  }
});

// A process short of descriptors (a launcher holding most of its 1,024):
// running out is never "no file". checksumAll waits for the descriptors it
// holds itself, or fails the DLC with EMFILE; checksum() and DLCChecksum,
// which hold none, fail with EMFILE.
test('short of descriptors, no API hashes a DLC without its file', { skip: SKIP.noPosixTools }, () => {
  const folder = path.join(dir, 'many');
  fs.mkdirSync(folder);
  for (let i = 0; i < 64; i++) fs.writeFileSync(path.join(folder, `f${String(i).padStart(2, '0')}.bin`), Buffer.alloc(100_000 + i, i));
  const script = path.join(__dirname, 'fixtures', 'short-of-descriptors.js');
  const child = spawnSync('bash', ['-c', 'ulimit -n 256 && exec "$0" "$@"', process.execPath, script, folder, '10'], {
    cwd: ROOT, encoding: 'utf8', timeout: 120_000,
  });
  assert.equal(child.status, 0, child.stderr);
  const { batch, single, callback } = JSON.parse(child.stdout);
  for (const [i, result] of batch.entries()) assert.ok(result === 'right' || result === 'Error EMFILE', `DLC ${i}: ${result}`);
  assert.ok(batch.includes('right'), 'the batch hashes with the descriptors it has');
  assert.equal(single, 'Error EMFILE');
  assert.equal(callback, 'Error undefined');
});

// V8's strings end at 2^29 - 24 characters: one DLC's texts, or all the
// paths of a batch, may together pass that and must still be hashed as
// checksum() hashes them.
test('texts longer than V8\'s longest string, in one DLC or over a batch', { skip: SKIP.noHugeTexts }, () => {
  const child = runFixture('long-texts.js', { timeout: 300_000 });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), { lists: true, paths: true });
});

// A getter that replaces built-ins, put back right after the call returns:
// what runs during the call (reading, handing over, queueing) must not go
// through them, or the batch never settles (a patched iterator once gave
// the batch's own handle as undefined) or settles wrong.
test('built-ins replaced by a getter during the call: both batch functions settle as without', { timeout: 60_000 }, async () => {
  const { replaceBuiltIns, restoreBuiltIns } = require('./fixtures/built-ins.js');
  const { verifyAll } = require('dlc-checksum/promises');
  const small = fileOf('patched.bin', 5000);
  const plain = [withFile(BIG, 1), withFile(small, 2), { ...MINIMAL, dependencies: ['a', 'b'] }];
  const expected = await checksumAll(plain);
  const patching = () => [...plain.slice(0, 2), { ...plain[2], get path() { replaceBuiltIns(); return 'p'; } }];
  let running;
  try {
    running = checksumAll(patching(), { onProgress: () => {}, onResult: () => {} });
  } finally {
    restoreBuiltIns();
  }
  expected[2] = await checksum({ ...plain[2], path: 'p' });
  assert.deepEqual(await running, expected);
  try {
    running = verifyAll(patching().map((dlc, i) => Object.defineProperty(dlc, 'checksum', { value: expected[i] })));
  } finally {
    restoreBuiltIns();
  }
  assert.deepEqual((await running).map(({ status }) => status), ['ok', 'ok', 'ok']);
});

// The add-on reads the batch's texts and options by name: Object.prototype
// getters named as those fields (and as the fields of what it gives back)
// must never be reached, whichever options are left unset.
test('getters on Object.prototype named as the wire\'s fields are never read', () => {
  const child = runFixture('wire-getters.js', { args: [tempDir()] });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), { read: [], matched: [true, true, true] });
});

test('NODE_DEBUG=dlc-checksum: one line for each disk read in turn, saying what was decided and why', () => {
  const folder = tempDir();
  const files = [0, 1].map((i) => {
    const file = path.join(folder, `pack${i}.bin`);
    fs.writeFileSync(file, Buffer.alloc(256 * 1024, i));
    return file;
  });
  const script = "require('dlc-checksum/promises').checksumAll(JSON.parse(process.argv[1])).then((r) => console.log(r.length))";
  const dlcs = files.map((file, i) => ({ ...MINIMAL, name: `pack ${i}`, absolute_path: file }));
  const child = spawnSync(process.execPath, ['-e', script, JSON.stringify(dlcs)], {
    encoding: 'utf8',
    env: { ...process.env, NODE_DEBUG: 'dlc-checksum', DLC_CHECKSUM_SEEK_PENALTY: 'always' },
  });
  assert.equal(child.stdout, '2\n', child.stderr);
  const lines = child.stderr.split('\n').filter((line) => / disk /.test(line));
  assert.equal(lines.length, 1, child.stderr);
  assert.match(lines[0], /^DLC-CHECKSUM \d+: disk \S+: 2 files not in memory, 0 MiB; DLC_CHECKSUM_SEEK_PENALTY=always: 1 file at a time$/);
});
