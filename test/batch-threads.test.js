'use strict';

// Batches run on the library's own threads (src/addon/batch_thread_work.cc),
// one limit for the whole process: a single checksum never waits behind a
// batch, batches in workers and on the main thread share the limit, and a
// terminated worker leaves nothing of its batch running.
// A batch here hashes one sparse file of 16 GiB, which takes far longer
// than anything the test waits for; each is aborted or terminated.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { MINIMAL, ROOT, tempDir } = require('./helpers');
const { checksum, checksumAll, getConcurrency, setConcurrency } = require('dlc-checksum/promises');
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

test('a single checksum started while a batch runs finishes before the batch', async () => {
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

test('batches in workers and on the main thread share one limit; a terminated worker gives its thread back', async () => {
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

test('worker.terminate() mid-batch leaves nothing of it running or queued', async () => {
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
