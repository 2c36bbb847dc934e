'use strict';

// The promise API's control over long checksums: signal, onProgress,
// requireFile and the module-wide queue.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { ROOT, MINIMAL, SKIP, oracle, runAs, tempDir, filesIn } = require('./helpers');
const { checksum, setConcurrency, getConcurrency } = require('dlc-checksum/promises');

const dir = tempDir();
const fileOf = filesIn(dir, 0x5a);
// Long enough to be hashed for several progress intervals.
const BIG = fileOf('big.bin', 256 << 20);
const SMALL = fileOf('small.bin', 1000);
const withFile = (file) => ({ ...MINIMAL, absolute_path: file });
// MINIMAL's checksum over BIG, read and hashed once for the tests that need it.
let bigChecksum;
const checksumOverBig = () => (bigChecksum ??= oracle(MINIMAL, { fileContent: fs.readFileSync(BIG) }));

async function withConcurrency(n, fn) {
  const saved = getConcurrency();
  setConcurrency(n);
  try {
    return await fn();
  } finally {
    setConcurrency(saved);
  }
}

const isInvalidArgType = (error) => error instanceof TypeError && error.code === 'ERR_INVALID_ARG_TYPE';

test('options: wrong types reject with ERR_INVALID_ARG_TYPE, unknown names are ignored', async () => {
  // A signal must be an EventTarget: { aborted: false } would be queued and
  // fail later, without a code.
  for (const options of [5, 'fast', true, () => {}, { signal: {} }, { signal: null }, { signal: 1 },
    { signal: { aborted: false } }, { onProgress: 'log' }, { requireFile: 'yes' }, { requireFile: 1 }]) {
    await assert.rejects(checksum(MINIMAL, options), isInvalidArgType, JSON.stringify(options));
  }
  for (const options of [undefined, null, {}, { speed: 'max', signal: undefined }]) {
    assert.equal(await checksum(MINIMAL, options), oracle(MINIMAL));
  }
});

test('signal: already aborted rejects before the DLC object is read', async () => {
  let reads = 0;
  const dlc = { get name() { reads++; return 'n'; }, vesk_id: 'v', affects_checksum: true };
  const reason = new Error('launcher closing');
  await assert.rejects(checksum(dlc, { signal: AbortSignal.abort(reason) }), (error) => {
    assert.equal(error.name, 'AbortError');
    assert.equal(error.code, 'ABORT_ERR');
    assert.equal(error.cause, reason);
    assert.ok(error instanceof Error);
    return true;
  });
  assert.equal(reads, 0);
});

test('signal: aborted by the DLC object\'s own getters, the checksum rejects', async () => {
  const controller = new AbortController();
  const dlc = { ...MINIMAL, get path() { controller.abort(); return 'p'; } };
  await assert.rejects(checksum(dlc, { signal: controller.signal }), { name: 'AbortError', code: 'ABORT_ERR' });
});

test('signal: aborted while hashing, the rejection comes at once and the pool slot frees', async () => {
  await withConcurrency(1, async () => {
    const controller = new AbortController();
    let progressCalls = 0;
    const running = checksum(withFile(BIG), {
      signal: controller.signal,
      onProgress: () => {
        progressCalls++;
        controller.abort();
      },
    });
    await assert.rejects(running, { name: 'AbortError', code: 'ABORT_ERR' });
    assert.equal(progressCalls, 1, 'no progress after the abort');
    // With one slot, the next checksum can only run once the aborted one has
    // left the pool.
    assert.equal(await checksum(withFile(SMALL)), oracle(MINIMAL, { fileContent: fs.readFileSync(SMALL) }));
  });
});

test('signal: aborted while waiting in the queue, the checksum never starts', async () => {
  await withConcurrency(1, async () => {
    const first = checksum(withFile(BIG));
    const controller = new AbortController();
    const progress = [];
    const waiting = checksum(withFile(BIG), { signal: controller.signal, onProgress: (p) => progress.push(p) });
    const after = checksum(MINIMAL);
    controller.abort('changed my mind');
    await assert.rejects(waiting, (error) => error.name === 'AbortError' && error.cause === 'changed my mind');
    assert.equal(await first, checksumOverBig());
    assert.equal(await after, oracle(MINIMAL));
    assert.deepEqual(progress, []);
  });
});

test('onProgress: throttled reports, then one with transferred === total before the result', async () => {
  const size = fs.statSync(BIG).size;
  const events = [];
  const started = Date.now();
  const result = await checksum(withFile(BIG), { onProgress: (p) => events.push({ ...p, at: Date.now() }) }).then(
    (value) => {
      events.push('resolved');
      return value;
    },
  );
  const elapsed = Date.now() - started;
  assert.equal(result, checksumOverBig());
  assert.equal(events.at(-1), 'resolved');
  const reports = events.slice(0, -1);
  const last = reports.at(-1);
  assert.deepEqual({ ...last, at: 0 }, { transferred: size, total: size, percent: 100, at: 0 });
  for (const [i, report] of reports.entries()) {
    assert.equal(report.total, size);
    assert.ok(report.percent >= 0 && report.percent <= 100);
    if (i > 0) assert.ok(report.transferred > reports[i - 1].transferred);
  }
  // About ten a second: never more than one per interval, plus the last.
  assert.ok(reports.length <= Math.ceil(elapsed / 100) + 1, `${reports.length} reports in ${elapsed} ms`);
});

test('onProgress: never called without a file; once (0 of 0) for an empty file', async () => {
  const empty = fileOf('empty.bin', 0);
  for (const [dlc, expected] of [
    [MINIMAL, []],
    [withFile(path.join(dir, 'missing.bin')), []],
    [withFile(dir), []],
    [withFile(empty), [{ transferred: 0, total: 0, percent: 100 }]],
  ]) {
    const reports = [];
    await checksum(dlc, { onProgress: (p) => reports.push(p) });
    assert.deepEqual(reports, expected, dlc.absolute_path);
  }
});

test('onProgress: a listener that throws does not stop the checksum', () => {
  const script = `
    const { checksum } = require('dlc-checksum/promises');
    process.on('uncaughtException', (e) => console.log('uncaught', e.message));
    checksum({ name: 'n', vesk_id: 'v', affects_checksum: true, absolute_path: ${JSON.stringify(SMALL)} },
      { onProgress() { throw new Error('listener'); } }).then((c) => console.log('resolved', c.length));`;
  const child = spawnSync(process.execPath, ['-e', script], { cwd: ROOT, encoding: 'utf8', timeout: 30_000 });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(child.stdout.trim().split('\n').sort(), ['resolved 32', 'uncaught listener']);
});

test('requireFile: a file that cannot be hashed rejects with its code and path', async (t) => {
  // A trailing separator says the same on every platform: Windows alone
  // finds nothing there, and the add-on looks again.
  const rows = [
    ['missing', path.join(dir, 'missing.bin'), 'ENOENT'],
    ['a directory', dir, 'EISDIR'],
    ['a directory with a trailing separator', dir + path.sep, 'EISDIR'],
    ['a file with a trailing separator', SMALL + path.sep, 'ENOTDIR'],
  ];
  if (process.platform === 'win32') {
    // Device names cannot be stat'ed: reported missing, never opened.
    rows.push(['a device', '\\\\.\\NUL', 'ENOENT']);
  } else {
    const fifo = path.join(dir, 'fifo');
    spawnSync('mkfifo', [fifo]);
    const loop = path.join(dir, 'loop');
    fs.symlinkSync(loop, loop);
    rows.push(
      ['a FIFO', fifo, 'EFTYPE'],
      ['a character device', '/dev/zero', 'EFTYPE'],
      ['a symbolic link loop', loop, 'ELOOP'],
      ['below a file', path.join(SMALL, 'x'), 'ENOTDIR'],
    );
  }
  const plain = oracle(MINIMAL);
  for (const [what, file, code] of rows) {
    await t.test(what, async () => {
      await assert.rejects(checksum(withFile(file), { requireFile: true }), (error) => {
        assert.equal(error.code, code);
        assert.equal(error.path, file);
        assert.ok(error.message.includes(file), error.message);
        return true;
      });
      // Without requireFile nothing is fed, as specified.
      assert.equal(await checksum(withFile(file)), plain);
      assert.equal(await checksum(withFile(file), { requireFile: false }), plain);
    });
  }
  await t.test('access refused', { skip: SKIP.noPermissions }, async () => {
    const secret = fileOf('secret.bin', 1);
    fs.chmodSync(secret, 0);
    if (process.getuid?.() !== 0) {
      await assert.rejects(checksum(withFile(secret), { requireFile: true }), { code: 'EACCES', path: secret });
      return;
    }
    // Root reads any file: the call runs as root without that power.
    const child = runAs(`
      require('dlc-checksum/promises').checksum(${JSON.stringify(withFile(secret))}, { requireFile: true }).then(
        () => console.log('{}'),
        (error) => console.log(JSON.stringify({ code: error.code, path: error.path })));`, { root: true });
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), { code: 'EACCES', path: secret });
  });
  // A file held open by another process that shares nothing with others.
  await t.test('a file locked by another process', { skip: !process.env.DLC_TEST_FILE_LOCKER && 'no locking program (Windows only)' }, async () => {
    const locked = fileOf('locked.bin', 10);
    const marker = `${locked}.locked`;
    const locker = spawn(process.env.DLC_TEST_FILE_LOCKER, [locked, marker], { stdio: 'ignore' });
    try {
      while (!fs.existsSync(marker)) await new Promise((resolve) => setTimeout(resolve, 20));
      await assert.rejects(checksum(withFile(locked), { requireFile: true }), { code: 'EBUSY', path: locked });
    } finally {
      locker.kill();
    }
  });
  await t.test('a file that exists is hashed as usual', async () => {
    const expected = oracle(MINIMAL, { fileContent: fs.readFileSync(SMALL) });
    assert.equal(await checksum(withFile(SMALL), { requireFile: true }), expected);
  });
});

// As Node's own fs allows: a launcher's updater replaces a DLC while it is
// verified. The checksum is of the file as it was opened.
test('a file being hashed can be renamed and deleted meanwhile', async () => {
  const file = fileOf('replaced.bin', 256 << 20);
  const expected = oracle(MINIMAL, { fileContent: fs.readFileSync(file) });
  let moved = false;
  const result = await checksum(withFile(file), {
    onProgress: () => {
      if (moved) return;
      moved = true;
      fs.renameSync(file, `${file}.old`);
      fs.unlinkSync(`${file}.old`);
    },
  });
  assert.equal(result, expected);
});

test('queue: with one slot, a tiny checksum waits for the big one before it', async () => {
  await withConcurrency(1, async () => {
    const order = [];
    await Promise.all([
      checksum(withFile(BIG)).then(() => order.push('big')),
      checksum(MINIMAL).then(() => order.push('tiny')),
    ]);
    assert.deepEqual(order, ['big', 'tiny']);
  });
});

// UV_THREADPOOL_SIZE as libuv reads it: atoi, 0 meaning 1, a negative
// number wrapping past the maximum of 1024.
test('queue: the default keeps one pool thread free', {
  skip: (process.versions.bun || process.versions.deno) && 'Bun and Deno have pools of their own: the default is the number of cores',
}, () => {
  const rows = [[undefined, 3], ['1', 1], ['2', 1], ['8', 7], ['junk', 1], ['0', 1], ['0x10', 1], ['', 1],
    ['12abc', 11], [' 5', 4], ['-1', 1023], ['5000', 1023]];
  for (const [size, expected] of rows) {
    const env = { ...process.env };
    if (size === undefined) delete env.UV_THREADPOOL_SIZE;
    else env.UV_THREADPOOL_SIZE = size;
    const script = "console.log(require('dlc-checksum/promises').getConcurrency())";
    const child = spawnSync(process.execPath, ['-e', script], { cwd: ROOT, env, encoding: 'utf8' });
    assert.equal(child.stdout.trim(), String(expected), `UV_THREADPOOL_SIZE=${size}`);
  }
});

test('setConcurrency: integers from 1, or Infinity', () => {
  for (const bad of [0, -1, 1.5, NaN]) {
    assert.throws(() => setConcurrency(bad), { name: 'RangeError', code: 'ERR_OUT_OF_RANGE' });
  }
  assert.throws(() => setConcurrency('2'), isInvalidArgType);
  const saved = getConcurrency();
  setConcurrency(Infinity);
  assert.equal(getConcurrency(), Infinity);
  setConcurrency(saved);
});

// Aborted once all 1,000 are queued and listening, with no clock involved:
// a timer raced the hash of the first ones on slow machines.
test('signal: one signal shared by many checksums aborts them all, without a listener leak warning', async () => {
  const script = `
    const { checksum } = require('dlc-checksum/promises');
    process.on('warning', (w) => console.log('warning', w.name));
    const controller = new AbortController();
    const dlc = { name: 'n', vesk_id: 'v', affects_checksum: true, absolute_path: ${JSON.stringify(BIG)} };
    const all = Array.from({ length: 1000 }, () => checksum(dlc, { signal: controller.signal }).catch((e) => e.name));
    controller.abort();
    Promise.all(all).then((names) => console.log(new Set(names).size, names[0], names.length));`;
  const child = spawnSync(process.execPath, ['-e', script], { cwd: ROOT, encoding: 'utf8', timeout: 60_000 });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout, '1 AbortError 1000\n');
});
