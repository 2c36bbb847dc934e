'use strict';

// Batches run on the library's own threads (src/addon/batch_thread_work.cc),
// one limit for the whole process: a single checksum never waits behind a
// batch, batches in workers and on the main thread share the limit, a
// terminated worker leaves nothing of its batch running, and a background
// batch runs on threads lowered for it alone.
// A batch here hashes one sparse file of 16 GiB, which takes far longer
// than anything the test waits for; each is aborted or terminated.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { spawnSync } = require('node:child_process');
const { MINIMAL, ROOT, tempDir } = require('./helpers');
const { checksum, checksumAll, getConcurrency, setConcurrency, verifyAll } = require('dlc-checksum/promises');
const { batchThreads } = require('../lib/binding.js');

const dir = tempDir();
const huge = path.join(dir, 'huge.bin');
fs.closeSync(fs.openSync(huge, 'w'));
fs.truncateSync(huge, 16 * 2 ** 30);
const small = path.join(dir, 'small.bin');
fs.writeFileSync(small, Buffer.alloc(64 * 1024, 3));

const counts = () => {
  const [threads, running, queued] = batchThreads();
  return { threads, running, queued };
};
const until = async (condition) => {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 5));
};

// A batch over the huge file, and a promise of its first bytes read.
function hugeBatch(signal) {
  let hashing;
  const started = new Promise((resolve) => (hashing = resolve));
  const done = checksumAll([{ ...MINIMAL, absolute_path: huge }], {
    signal,
    onProgress: ({ transferred }) => transferred > 0 && hashing(),
  }).then(
    () => 'resolved',
    (error) => error.name,
  );
  return { started, done };
}

// A worker that starts a batch over the huge file and says so once it hashes.
function batchWorker() {
  const worker = new Worker(
    `
    const { parentPort } = require('node:worker_threads');
    const { checksumAll } = require(${JSON.stringify(path.join(ROOT, 'promises.js'))});
    checksumAll([{ name: 'n', vesk_id: 'v', affects_checksum: true, absolute_path: ${JSON.stringify(huge)} }], {
      onProgress: ({ transferred }) => transferred > 0 && parentPort.postMessage('hashing'),
    });
    parentPort.postMessage('queued');
    `,
    { eval: true },
  );
  const queued = new Promise((resolve) => worker.on('message', (m) => m === 'queued' && resolve()));
  const hashing = new Promise((resolve) => worker.on('message', (m) => m === 'hashing' && resolve()));
  return { worker, queued, hashing };
}

async function withConcurrency(n, fn) {
  const saved = getConcurrency();
  setConcurrency(n);
  try {
    await fn();
  } finally {
    setConcurrency(saved);
  }
}

test('a single checksum started while a batch runs finishes before the batch', { timeout: 120_000 }, async () => {
  await withConcurrency(1, async () => {
    const controller = new AbortController();
    const batch = hugeBatch(controller.signal);
    await batch.started;
    let batchSettled = false;
    batch.done.then(() => (batchSettled = true));
    assert.equal(await checksum({ ...MINIMAL, absolute_path: small }), await checksum({ ...MINIMAL, absolute_path: small }));
    assert.equal(batchSettled, false);
    controller.abort();
    assert.equal(await batch.done, 'AbortError');
  });
});

test('batches in workers and on the main thread share one limit; a terminated worker gives its thread back', { timeout: 120_000 }, async () => {
  await withConcurrency(2, async () => {
    const first = batchWorker();
    const second = batchWorker();
    await Promise.all([first.hashing, second.hashing]);
    assert.deepEqual([counts().running, counts().queued], [2, 0]);

    const controller = new AbortController();
    const mine = hugeBatch(controller.signal);
    // Its task waits: both threads are the workers'.
    await until(() => counts().queued === 1);
    assert.equal(counts().running, 2);

    await first.worker.terminate();
    await mine.started;
    assert.ok(counts().running <= 2);
    await second.worker.terminate();
    controller.abort();
    assert.equal(await mine.done, 'AbortError');
    await until(() => counts().running === 0);
  });
});

test('worker.terminate() mid-batch leaves nothing of it running or queued', { timeout: 120_000 }, async () => {
  await withConcurrency(1, async () => {
    const running = batchWorker();
    await running.hashing;
    const waiting = batchWorker();
    await waiting.queued;
    await until(() => counts().queued === 1);
    await waiting.worker.terminate();
    assert.deepEqual([counts().running, counts().queued], [1, 0]);
    await running.worker.terminate();
    assert.deepEqual([counts().running, counts().queued], [0, 0]);
    assert.ok(counts().threads <= 1);
  });
});

// Each thread of the process: its name, nice value and scheduling policy
// (/proc/self/task/TID/stat, fields 19 and 41), and its I/O class as
// ionice(1) reads it (ioprio_get).
function threadsNow() {
  const threads = [];
  for (const tid of fs.readdirSync('/proc/self/task')) {
    try {
      const name = fs.readFileSync(`/proc/self/task/${tid}/comm`, 'utf8').trim();
      const stat = fs.readFileSync(`/proc/self/task/${tid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ionice = spawnSync('ionice', ['-p', tid], { encoding: 'utf8' });
      threads.push({ tid, name, nice: Number(fields[16]), policy: Number(fields[38]), io: ionice.stdout.split(':')[0].trim() });
    } catch {
      // The thread ended meanwhile.
    }
  }
  return threads;
}
const SCHED_IDLE = 5;
const ioniceSkip =
  (process.platform !== 'linux' && 'thread priorities are read from /proc (Linux)') ||
  (process.env.DLC_TEST_EMULATOR === 'qemu' && "/proc/self/task under qemu-user shows the emulator's threads") ||
  (spawnSync('ionice', ['-p', String(process.pid)]).status !== 0 && 'no ionice(1) to read an I/O class with');

test("priority 'background': the batch's threads run at SCHED_IDLE, nice 19, in the idle I/O class; no other thread changes", { skip: ioniceSkip, timeout: 120_000 }, async () => {
  const others = (threads) => threads.filter(({ name }) => !name.startsWith('dlc-')).map(({ tid, nice, policy, io }) => ({ tid, nice, policy, io }));
  const before = others(threadsNow());
  const controller = new AbortController();
  let hashing;
  const started = new Promise((resolve) => (hashing = resolve));
  const done = checksumAll([{ ...MINIMAL, absolute_path: huge }], {
    signal: controller.signal,
    priority: 'background',
    onProgress: ({ transferred }) => transferred > 0 && hashing(),
  }).catch((error) => error.name);
  await started;
  const lowered = threadsNow().filter(({ name }) => name === 'dlc-background');
  assert.equal(lowered.length, 1);
  assert.deepEqual(lowered.map(({ nice, policy, io }) => ({ nice, policy, io })), [{ nice: 19, policy: SCHED_IDLE, io: 'idle' }]);
  controller.abort();
  assert.equal(await done, 'AbortError');
  // A lowered thread cannot take its priorities back: it ends.
  await until(() => !threadsNow().some(({ name }) => name === 'dlc-background'));
  const after = others(threadsNow());
  for (const thread of after) {
    const was = before.find(({ tid }) => tid === thread.tid);
    if (was) assert.deepEqual(thread, was);
  }
  // The next batch, without priority, runs at the process's priorities.
  const main = before.find(({ tid }) => tid === String(process.pid));
  const next = new AbortController();
  const normal = hugeBatch(next.signal);
  await normal.started;
  const working = threadsNow().filter(({ name }) => name === 'dlc-batch');
  assert.ok(working.length >= 1);
  for (const thread of working) {
    assert.deepEqual([thread.nice, thread.policy, thread.io], [main.nice, main.policy, main.io]);
  }
  next.abort();
  assert.equal(await normal.done, 'AbortError');
});

test("priority: 'normal' or 'background', else ERR_INVALID_ARG_VALUE", async () => {
  for (const priority of ['high', 'Background', 1, null]) {
    await assert.rejects(checksumAll([MINIMAL], { priority }), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' }, String(priority));
  }
  const expected = await checksum(MINIMAL);
  assert.deepEqual(await checksumAll([MINIMAL], { priority: 'normal' }), [expected]);
  assert.deepEqual(await checksumAll([MINIMAL], { priority: 'background' }), [expected]);
  const entries = [{ ...MINIMAL, checksum: expected }];
  assert.deepEqual((await verifyAll(entries, { priority: 'background' })).map(({ status }) => status), ['ok']);
});

// Paced or not, with or without readahead: the same checksums.
test("a background batch gives the default's results", async () => {
  const dlcs = Array.from({ length: 40 }, (_, i) => {
    const file = path.join(dir, `pack-${i}.bin`);
    fs.writeFileSync(file, Buffer.alloc(i * 37_001, i));
    return { ...MINIMAL, name: `pack ${i}`, absolute_path: file };
  });
  assert.deepEqual(await checksumAll(dlcs, { priority: 'background' }), await checksumAll(dlcs));
});
