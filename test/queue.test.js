'use strict';

// The concurrency queue on its own: its limit, call order and withdrawal.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ConcurrencyQueue } = require('../lib/queue.js');

// Jobs that record when they start and finish only when told to.
function recorder(queue) {
  const started = [];
  const releases = new Map();
  const add = (name) =>
    queue.enqueue((release) => {
      started.push(name);
      releases.set(name, release);
    });
  return { started, add, finish: (name) => releases.get(name)() };
}

test('queue: at most `limit` jobs run, the others start in call order', () => {
  const queue = new ConcurrencyQueue(2);
  const { started, add, finish } = recorder(queue);
  for (const name of ['a', 'b', 'c', 'd']) add(name);
  assert.deepEqual(started, ['a', 'b']);
  finish('b');
  assert.deepEqual(started, ['a', 'b', 'c']);
  finish('b'); // a second release of the same job frees nothing
  assert.deepEqual(started, ['a', 'b', 'c']);
  assert.equal(queue.running, 2);
  finish('a');
  assert.deepEqual(started, ['a', 'b', 'c', 'd']);
});

test('queue: a withdrawn job never starts and takes no slot', () => {
  const queue = new ConcurrencyQueue(1);
  const { started, add, finish } = recorder(queue);
  add('a');
  const b = add('b');
  add('c');
  queue.withdraw(b);
  finish('a');
  assert.deepEqual(started, ['a', 'c']);
});

test('queue: raising the limit starts waiting jobs at once, lowering it lets running ones finish', () => {
  const queue = new ConcurrencyQueue(1);
  const { started, add, finish } = recorder(queue);
  for (const name of ['a', 'b', 'c', 'd']) add(name);
  queue.limit = 3;
  assert.deepEqual(started, ['a', 'b', 'c']);
  queue.limit = 1;
  finish('a');
  finish('b');
  assert.deepEqual(started, ['a', 'b', 'c']);
  finish('c');
  assert.deepEqual(started, ['a', 'b', 'c', 'd']);
});

test('queue: many jobs through one slot keep their order', () => {
  const queue = new ConcurrencyQueue(1);
  const order = [];
  for (let i = 0; i < 5000; i++) {
    queue.enqueue((release) => {
      order.push(i);
      queueMicrotask(release);
    });
  }
  return new Promise((resolve) => setImmediate(resolve)).then(() => {
    assert.equal(order.length, 5000);
    assert.ok(order.every((value, i) => value === i));
  });
});
