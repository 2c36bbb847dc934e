'use strict';

// verifyAll, onResult and the errors a program tells apart: what a
// verifying launcher meets first.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, MINIMAL, SKIP, oracle, tempDir } = require('./helpers');
const promises = require('dlc-checksum/promises');

const { checksum, checksumAll, verifyAll, FileError, FileUnavailableError, FileReadError, isFileError } = promises;

const dir = tempDir();
const content = Buffer.from('pack content');
const present = path.join(dir, 'present.bin');
fs.writeFileSync(present, content);
const withFile = (file, name = 'pack') => ({ ...MINIMAL, name, absolute_path: file });
const right = oracle(withFile(present), { fileContent: content });

test('verifyAll: one verdict per entry, in order, with the statuses of --check', async () => {
  const gone = path.join(dir, 'gone.bin');
  const cases = [
    { what: 'the expected checksum', entry: { ...withFile(present), checksum: right }, status: 'ok', checksum: right },
    { what: 'expected in capitals', entry: { ...withFile(present), checksum: right.toUpperCase() }, status: 'ok' },
    { what: 'another checksum', entry: { ...withFile(present), checksum: '0'.repeat(32) }, status: 'failed', checksum: right },
    // A file is required by default: a missing file never passes.
    { what: 'a missing file', entry: { ...withFile(gone), checksum: oracle(withFile(gone)) }, status: 'missing', code: 'ENOENT' },
    { what: 'a folder', entry: { ...withFile(dir), checksum: right }, status: 'missing', code: 'EISDIR' },
    { what: 'no file at all', entry: { ...MINIMAL, checksum: oracle(MINIMAL) }, status: 'ok' },
  ];
  const verdicts = await verifyAll(cases.map(({ entry }) => entry));
  assert.equal(verdicts.length, cases.length);
  for (const [i, { what, status, checksum: expected, code }] of cases.entries()) {
    assert.equal(verdicts[i].status, status, what);
    if (expected) assert.equal(verdicts[i].checksum, expected, what);
    if (code) {
      assert.ok(verdicts[i].error instanceof FileUnavailableError, what);
      assert.equal(verdicts[i].error.code, code, what);
      assert.equal(verdicts[i].checksum, undefined, what);
    }
  }
  // requireFile: false compares the checksum without the file, as the
  // callback API computes it.
  const [fileless] = await verifyAll([{ ...withFile(gone), checksum: oracle(withFile(gone)) }], { requireFile: false });
  assert.deepEqual(fileless, { status: 'ok', checksum: oracle(withFile(gone)) });
});

test('verifyAll: a file that cannot be read to its end fails, with its error', { skip: SKIP.noSysfs }, async () => {
  const file = '/sys/devices/system/cpu/online';
  const [verdict] = await verifyAll([{ ...withFile(file), checksum: right }]);
  assert.equal(verdict.status, 'failed');
  assert.ok(verdict.error instanceof FileReadError);
  assert.equal(verdict.error.code, 'ERR_FILE_CHANGED');
});

test('verifyAll: entries without a usable checksum, or invalid, reject before anything is hashed', async () => {
  for (const [entry, message] of [
    [withFile(present), /^entries\[1\]: Missing \[checksum:string\] property in manifest entry$/],
    [{ ...withFile(present), checksum: 'abc' }, /^entries\[1\]: invalid checksum 'abc' in manifest entry: it must be 32 hexadecimal digits$/],
    [{ vesk_id: 'v', affects_checksum: true, checksum: right }, /^entries\[1\]: Missing \[name:string\] property in DLC object$/],
  ]) {
    let progress = 0;
    await assert.rejects(verifyAll([{ ...MINIMAL, checksum: right }, entry], { onProgress: () => progress++ }), (error) => {
      assert.ok(error instanceof TypeError);
      assert.equal(error.code, 'ERR_INVALID_DLC');
      assert.match(error.message, message);
      return true;
    });
    assert.equal(progress, 0);
  }
  await assert.rejects(verifyAll(5), { code: 'ERR_INVALID_ARG_TYPE' });
});

// verifyAll checks what checksumAll checks, in its order: the options and
// the signal first, then each entry in turn, its DLC's reads and then its
// checksum, read once. A function DLC is one as anywhere else.
test('verifyAll: checks in checksumAll\'s order, and accepts what it accepts', async () => {
  const reads = [];
  const logged = (entry, name) =>
    new Proxy(entry, {
      get(target, key, receiver) {
        if (typeof key === 'string') reads.push(`${name}.${key}`);
        return Reflect.get(target, key, receiver);
      },
    });
  const badChecksum = { ...MINIMAL, checksum: 'abc' };
  const aborted = AbortSignal.abort();
  const cases = [
    ['an aborted signal before any entry', [logged(badChecksum, 'e0')], { signal: aborted }, { name: 'AbortError' }, []],
    ['options of the wrong type before any entry', [logged(badChecksum, 'e0')], { onProgress: 5 }, { code: 'ERR_INVALID_ARG_TYPE' }, []],
    ['an invalid DLC before a later bad checksum', [{ vesk_id: 'v', affects_checksum: true, checksum: right }, badChecksum], {},
      { code: 'ERR_INVALID_DLC', message: 'entries[0]: Missing [name:string] property in DLC object' }, null],
    ['the entries that are not an array', 5, {},
      { code: 'ERR_INVALID_ARG_TYPE', message: /^The "entries" argument must be an array or an iterable/ }, null],
  ];
  for (const [what, entries, options, expected, expectedReads] of cases) {
    reads.length = 0;
    await assert.rejects(verifyAll(entries, options), expected, what);
    if (expectedReads) assert.deepEqual(reads, expectedReads, what);
  }
  // Each entry: its DLC's reads, then its checksum, once.
  reads.length = 0;
  const entry = logged({ ...MINIMAL, checksum: oracle(MINIMAL) }, 'e');
  await verifyAll([entry]);
  assert.equal(reads.filter((read) => read === 'e.checksum').length, 1);
  assert.equal(reads.at(-1), 'e.checksum');
  assert.ok(reads.indexOf('e.replace_targets') < reads.indexOf('e.checksum'));
  const fn = Object.defineProperties(() => {}, {
    name: { value: 'Function pack' }, vesk_id: { value: 'v' }, affects_checksum: { value: false } });
  const [expectedChecksum] = await checksumAll([fn]);
  const [verdict] = await verifyAll([Object.defineProperty(fn, 'checksum', { value: expectedChecksum })]);
  assert.equal(verdict.status, 'ok');
});

test('onResult: each result once, equal to what the promise resolves with', async () => {
  const dlcs = Array.from({ length: 40 }, (_, i) => (i % 3 === 0 ? withFile(present, `p${i}`) : { ...MINIMAL, name: `d${i}` }));
  const heard = [];
  const results = await checksumAll(dlcs, { onResult: (index, result) => heard.push([index, result]) });
  assert.deepEqual(heard.map(([index]) => index).sort((a, b) => a - b), dlcs.map((_, i) => i));
  for (const [index, result] of heard) assert.equal(result, results[index]);
  const verdictsHeard = [];
  const entries = dlcs.map((dlc, i) => ({ ...dlc, checksum: results[i] }));
  const verdicts = await verifyAll(entries, { onResult: (index, verdict) => verdictsHeard.push([index, verdict]) });
  assert.equal(verdictsHeard.length, verdicts.length);
  for (const [index, verdict] of verdictsHeard) assert.deepEqual(verdict, verdicts[index]);
  assert.ok(verdicts.every(({ status }) => status === 'ok'));
});

// Results come as they finish, not in input order: with a cache, the DLCs
// it answers are done during the plan, before the one whose file changed
// is read at all.
test('onResult: results as they finish, not waiting for those before them', async () => {
  const files = Array.from({ length: 6 }, (_, i) => {
    const file = path.join(dir, `order-${i}.bin`);
    fs.writeFileSync(file, `content ${i}`);
    return file;
  });
  const cache = path.join(dir, 'order.cache');
  await new Promise((resolve) => setTimeout(resolve, 2100));
  const dlcs = files.map((file, i) => withFile(file, `o${i}`));
  await checksumAll(dlcs, { cache });
  fs.writeFileSync(files[0], 'changed');
  const heard = [];
  const results = await checksumAll(dlcs, { cache, onResult: (index) => heard.push(index) });
  if (process.platform === 'linux') assert.equal(heard.at(-1), 0, `heard ${heard}`);
  assert.deepEqual([...heard].sort(), [0, 1, 2, 3, 4, 5]);
  assert.deepEqual(results, await Promise.all(dlcs.map((dlc) => checksum(dlc))));
});

test('onResult: on abort the results heard so far stand, none is heard after it, and the promise rejects', async () => {
  const big = path.join(dir, 'big.bin');
  fs.writeFileSync(big, Buffer.alloc(64 << 20, 1));
  const small = Array.from({ length: 8 }, (_, i) => ({ ...MINIMAL, name: `d${i}` }));
  for (const [what, dlcs] of [
    // Small DLCs first, then large files still being read at the abort.
    ['while files are read', [...small, ...Array.from({ length: 16 }, (_, i) => withFile(big, `b${i}`))]],
    // Every result ready at once, handed over together.
    ['in one hand-over', [...small, ...Array.from({ length: 16 }, (_, i) => ({ ...MINIMAL, name: `e${i}` }))]],
  ]) {
    const controller = new AbortController();
    const heard = [];
    const settled = checksumAll(dlcs, {
      signal: controller.signal,
      onResult: (index, result) => {
        heard.push([index, result]);
        if (heard.length === 8) controller.abort();
      },
    });
    await assert.rejects(settled, { name: 'AbortError' }, what);
    assert.equal(heard.length, 8, what);
    for (const [index, result] of heard) assert.equal(result, await checksum(dlcs[index]), `${what}: result ${index}`);
  }
});

test('onResult: anything but a function is ERR_INVALID_ARG_TYPE; a listener that throws stops nothing', async () => {
  await assert.rejects(checksumAll([MINIMAL], { onResult: 'log' }), { code: 'ERR_INVALID_ARG_TYPE' });
  await assert.rejects(verifyAll([{ ...MINIMAL, checksum: right }], { onResult: 1 }), { code: 'ERR_INVALID_ARG_TYPE' });
  // In a child: the listener's error is thrown again as uncaught.
  const script = `
    const { checksumAll } = require('dlc-checksum/promises');
    process.on('uncaughtException', (e) => console.log('uncaught', e.message));
    const dlc = { name: 'n', vesk_id: 'v', affects_checksum: true };
    checksumAll([dlc, dlc], { onResult() { throw new Error('listener'); } }).then((r) => console.log('resolved', r.length));`;
  const child = require('node:child_process').spawnSync(process.execPath, ['-e', script], { cwd: ROOT, encoding: 'utf8', timeout: 30_000 });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(child.stdout.trim().split('\n').sort(), ['resolved 2', 'uncaught listener', 'uncaught listener']);
});

test('file errors: one class and one guard, with code, syscall and path', async () => {
  const gone = path.join(dir, 'gone-again.bin');
  const [unavailable] = await checksumAll([withFile(gone)], { requireFile: true });
  assert.ok(unavailable instanceof FileUnavailableError && unavailable instanceof FileError);
  assert.ok(isFileError(unavailable));
  assert.deepEqual([unavailable.code, unavailable.syscall, unavailable.path], ['ENOENT', 'open', gone]);
  await assert.rejects(checksum(withFile(gone), { requireFile: true }), (error) => isFileError(error) && error.code === 'ENOENT');
  for (const value of [new Error('x'), { code: 'ENOENT', syscall: 'open', path: gone }, 'ENOENT', undefined]) {
    assert.equal(isFileError(value), false);
  }
  assert.ok(new FileReadError('m') instanceof FileError);
});

test('validation TypeErrors carry ERR_INVALID_DLC in the promise API; DLCChecksum\'s have none, as specified', async () => {
  const { DLCChecksum } = require(ROOT);
  const bad = { vesk_id: 'v', affects_checksum: true };
  const message = 'Missing [name:string] property in DLC object';
  await assert.rejects(checksum(bad), { name: 'TypeError', code: 'ERR_INVALID_DLC', message });
  await assert.rejects(checksumAll([bad]), { name: 'TypeError', code: 'ERR_INVALID_DLC', message: `dlcs[0]: ${message}` });
  await assert.rejects(checksum({ ...MINIMAL, absolute_path: 'a\0b' }), { code: 'ERR_INVALID_DLC' });
  for (const [args, expected] of [
    [[bad, () => {}], message],
    [[5, () => {}], 'Expected a DLC Object as the first parameter'],
    [[{ ...MINIMAL, absolute_path: 'a\0b' }, () => {}], 'Invalid [absolute_path:string] property in DLC object: it contains a zero byte'],
  ]) {
    assert.throws(() => DLCChecksum(...args), (error) => error instanceof TypeError && error.message === expected && !('code' in error));
  }
});

// Every error the promise API's binding makes has a code, its internal
// misuse included (which lib/ never commits).
test('the binding\'s own errors have codes', () => {
  const binding = require('../lib/binding.js');
  const codeOf = (fn) => {
    try {
      fn();
    } catch (error) {
      return error.code;
    }
    return 'no error';
  };
  const texts = (count) => ({ __proto__: null, heads: ['n'.repeat(count)], lengths: new Float64Array(count).fill(1), paths: [Array(count).fill('').join('\0')] });
  const options = (fields) => ({ __proto__: null, requireFile: false, maxWorkers: 1, cache: undefined, maxOpenFiles: undefined, background: false, progressInterval: 100, ...fields });
  for (const [args, code] of [
    [[5], 'ERR_INVALID_ARG_TYPE'],
    [[{ heads: ['n'], lengths: [1], paths: [''] }, options()], 'ERR_INVALID_ARG_TYPE'],
    [[texts(1), undefined], 'ERR_INVALID_ARG_TYPE'],
    [[texts(1), options({ maxOpenFiles: 0 })], 'ERR_OUT_OF_RANGE'],
    [[texts(1), options({ cache: 5 })], 'ERR_INVALID_ARG_TYPE'],
    [[texts(1), options({ cache: 'a\0b' })], 'ERR_INVALID_ARG_TYPE'],
    [[{ __proto__: null, heads: ['nn'], lengths: new Float64Array([1]), paths: [''] }, options()], 'ERR_INVALID_ARG_TYPE'],
  ]) {
    assert.equal(codeOf(() => binding.prepareBatch(...args)), code, JSON.stringify(args[1] && { ...args[1] }));
  }
  assert.equal(codeOf(() => binding.batchProgress({})), 'ERR_INVALID_ARG_TYPE');
  const { handle, workers } = binding.prepareBatch(texts(3), options({ maxWorkers: 8 }));
  assert.equal(workers, 1, 'one worker for a batch without files');
  assert.equal(codeOf(() => binding.batchCache(handle)), 'ERR_INVALID_STATE');
  assert.equal(codeOf(() => binding.startBatchWorker(handle, 5)), 'ERR_INVALID_ARG_TYPE');
  binding.releaseBatch(handle);
  assert.equal(codeOf(() => binding.batchProgress(handle)), 'ERR_INVALID_STATE');
  assert.equal(codeOf(() => binding.startChecksum({}, () => {})), 'ERR_INVALID_ARG_TYPE');
});
