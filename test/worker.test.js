'use strict';

// The callback API's worker: one call of the callback with the checksum or
// an Error, many calls in flight, a throwing callback, worker threads, and
// ends of the process or thread with calls in flight.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { ROOT, MINIMAL, SKIP, DLCChecksum, callChecksum, oracle, tempDir, runFixture } = require('./helpers');

// A file large enough that calls are still running when the process or
// worker ends.
function inFlightFile() {
  const file = path.join(tempDir(), 'in-flight.bin');
  fs.writeFileSync(file, Buffer.alloc(8 << 20, 7));
  return file;
}

test('the callback runs once, later, with the checksum and an undefined receiver', async () => {
  const { self, args } = await callChecksum(MINIMAL);
  assert.equal(self, undefined);
  assert.equal(args.length, 1);
  assert.match(args[0], /^[0-9a-f]{32}$/);
  assert.equal(args[0], oracle(MINIMAL));
});

test('a read error reaches the callback as one Error with an empty object as receiver', { skip: SKIP.noReadError }, async () => {
  const { self, args } = await callChecksum({ ...MINIMAL, absolute_path: '/proc/self/mem' });
  assert.equal(args.length, 1);
  assert.ok(args[0] instanceof Error);
  assert.equal(args[0].message, 'cannot read DLC file /proc/self/mem: Input/output error');
  assert.equal(typeof self, 'object');
  assert.deepEqual(Reflect.ownKeys(self), []);
});

test('10,000 calls in flight are each answered once and correctly', async () => {
  const calls = [];
  for (let i = 0; i < 10_000; i++) {
    const dlc = { ...MINIMAL, name: `pack ${i}`, dependencies: [String(i % 7)] };
    calls.push(callChecksum(dlc).then(({ args }) => assert.equal(args[0], oracle(dlc))));
  }
  await Promise.all(calls);
});

test('a callback that throws reaches the uncaught-exception handler once', () => {
  const child = runFixture('throwing-callback.js');
  assert.equal(child.status, 0, child.stderr);
  const report = JSON.parse(child.stdout);
  assert.deepEqual(report.uncaught, ['thrown by the callback']);
  assert.equal(report.calls, 1);
  assert.equal(report.after, oracle({ name: 'n', vesk_id: 'v', affects_checksum: true }));
});

test('the add-on works inside a worker thread', async () => {
  const source = `
    const { parentPort } = require('node:worker_threads');
    const { DLCChecksum } = require(${JSON.stringify(ROOT)});
    DLCChecksum(${JSON.stringify(MINIMAL)}, (checksum) => parentPort.postMessage(checksum));
  `;
  const worker = new Worker(source, { eval: true });
  const [checksum] = await Promise.all([
    new Promise((resolve) => worker.once('message', resolve)),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.equal(checksum, oracle(MINIMAL));
  // The main thread's instance is independent and still works.
  assert.equal((await callChecksum(MINIMAL)).args[0], oracle(MINIMAL));
});

test('terminating a worker thread with calls in flight ends normally', () => {
  const child = runFixture('terminate-worker.js', { args: [inFlightFile(), '10'] });
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout.trim(), 'done');
});

test('process.exit() with calls in flight ends normally', () => {
  const file = inFlightFile();
  for (let run = 0; run < 5; run++) {
    const child = runFixture('exit-in-flight.js', { args: [file] });
    assert.equal(child.signal, null, child.stderr);
    assert.equal(child.status, 0, child.stderr);
    assert.equal(child.stderr, '');
  }
});

test('a call that throws never calls its callback later', async () => {
  let called = false;
  assert.throws(() => DLCChecksum({ ...MINIMAL, affects_checksum: 'yes' }, () => { called = true; }));
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(called, false);
});
