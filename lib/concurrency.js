'use strict';

// The one limit of the process (every environment: the main thread and
// each worker) on the work of this library that runs at once: batch tasks
// on the library's own threads (the add-on counts them, over every
// environment), and checksum() calls on the host's pool, counted in each
// environment's queue.
const { ConcurrencyQueue } = require('./queue.js');
const { invalidArgType, outOfRange } = require('./errors.js');
const { MAX_POOL_SIZE } = require('./limits.js');

// libuv's pool size, read as libuv reads UV_THREADPOOL_SIZE: the leading
// decimal integer (atoi), 0 or none giving one thread, a negative number
// wrapping to the maximum, 4 when the variable is unset.
function threadPoolSize(value = process.env.UV_THREADPOOL_SIZE) {
  if (value === undefined) return 4;
  const size = Number.parseInt(value, 10); // NaN where atoi gives 0
  if (Number.isNaN(size) || size === 0) return 1;
  if (size < 0 || size > MAX_POOL_SIZE) return MAX_POOL_SIZE;
  return size;
}

// Node: one thread of libuv's pool stays free for fs, dns and zlib. Bun and
// Deno run add-on work on pools of their own, apart from their file system
// and network, and as large as the machine: there, as many checksums as
// cores.
const separatePool = Boolean(process.versions.bun || process.versions.deno);
const cores = () => Math.max(1, require('node:os').availableParallelism?.() ?? require('node:os').cpus().length);
const DEFAULT_CONCURRENCY = separatePool ? cores() : Math.max(1, threadPoolSize() - 1);

const queue = new ConcurrencyQueue(DEFAULT_CONCURRENCY);

// The add-on, at first use: the command line's --help runs without one.
// The first environment to use it sets the default for all.
let binding = null;
function native() {
  if (binding === null) {
    binding = require('./binding.js');
    binding.defaultBatchThreads(DEFAULT_CONCURRENCY);
  }
  return binding;
}

// The queue, its limit the one in force (another environment may have set it).
function currentQueue() {
  const limit = native().batchThreadLimit();
  if (queue.limit !== limit) queue.limit = limit;
  return queue;
}

function setConcurrency(n) {
  if (typeof n !== 'number') throw invalidArgType('The "n" argument', 'of type number', n);
  if (!(Number.isInteger(n) && n >= 1) && n !== Infinity) {
    throw outOfRange('The value of "n"', 'an integer >= 1 or Infinity', n);
  }
  native().setBatchThreads(n);
  queue.limit = n;
}

function getConcurrency() {
  return currentQueue().limit;
}

module.exports = { currentQueue, threadPoolSize, setConcurrency, getConcurrency };
