'use strict';

// The promise API: checksum(dlc, options) with cancellation, progress,
// required files, and a module-wide limit on checksums running on the
// thread pool.
const { prepareChecksum, startChecksum, abortChecksum } = require('./binding.js');
const { ConcurrencyQueue } = require('./queue.js');
const { AbortError, invalidArgType, outOfRange } = require('./errors.js');
const { onAbort } = require('./abort.js');

// libuv's pool size: UV_THREADPOOL_SIZE, 4 by default, at most 1024.
function threadPoolSize() {
  const size = Number.parseInt(process.env.UV_THREADPOOL_SIZE, 10);
  return Number.isInteger(size) && size > 0 ? Math.min(size, 1024) : 4;
}

// One pool thread stays free for fs, dns and zlib.
const DEFAULT_CONCURRENCY = Math.max(1, threadPoolSize() - 1);
const queue = new ConcurrencyQueue(DEFAULT_CONCURRENCY);

function setConcurrency(n) {
  if (typeof n !== 'number') throw invalidArgType('The "n" argument', 'of type number', n);
  if (!(Number.isInteger(n) && n >= 1) && n !== Infinity) {
    throw outOfRange('The value of "n"', 'an integer >= 1 or Infinity', n);
  }
  queue.limit = n;
}

function getConcurrency() {
  return queue.limit;
}

function validateOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw invalidArgType('The "options" argument', 'of type object', options);
  const { signal, onProgress, requireFile } = options;
  if (signal !== undefined && (signal === null || typeof signal !== 'object' || !('aborted' in signal))) {
    throw invalidArgType('The "options.signal" property', 'an instance of AbortSignal', signal);
  }
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw invalidArgType('The "options.onProgress" property', 'of type function', onProgress);
  }
  if (requireFile !== undefined && typeof requireFile !== 'boolean') {
    throw invalidArgType('The "options.requireFile" property', 'of type boolean', requireFile);
  }
  return { signal, onProgress, requireFile: requireFile === true };
}

const abortError = (signal) => new AbortError(undefined, { cause: signal.reason });

// Native reports (bytes fed, size at open) become the shape download
// libraries use. A listener that throws must not stop the checksum: its
// error is thrown again on its own, like an event listener's.
function progressReporter(onProgress, isSettled) {
  if (!onProgress) return undefined;
  return (transferred, total) => {
    if (isSettled()) return;
    const percent = total > 0 ? Math.min(100, (transferred / total) * 100) : transferred > 0 ? 0 : 100;
    try {
      onProgress({ transferred, total, percent });
    } catch (error) {
      process.nextTick(() => {
        throw error;
      });
    }
  };
}

// Rejects (never throws) with the TypeErrors of DLCChecksum, an AbortError,
// the read error, or, with requireFile, the file's error (code, path).
async function checksum(dlc, options) {
  const { signal, onProgress, requireFile } = validateOptions(options);
  if (signal?.aborted) throw abortError(signal);
  // Validated and copied now: getters and the current directory are read at
  // the call, whenever the checksum gets its turn.
  const prepared = prepareChecksum(dlc);

  return new Promise((resolve, reject) => {
    let settled = false;
    let stopListening = null;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      stopListening?.();
      fn(value);
    };
    const reportProgress = progressReporter(onProgress, () => settled);

    const start = (release) => {
      try {
        startChecksum(
          prepared,
          (result) => {
            release();
            if (result instanceof Error) settle(reject, result);
            else settle(resolve, result);
          },
          requireFile,
          reportProgress,
        );
      } catch (error) {
        release();
        settle(reject, error);
      }
    };
    const ticket = queue.enqueue(start);
    if (signal) {
      stopListening = onAbort(signal, () => {
        queue.withdraw(ticket);
        abortChecksum(prepared);
        settle(reject, abortError(signal));
      });
    }
  });
}

module.exports = { checksum, setConcurrency, getConcurrency };
