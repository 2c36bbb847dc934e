'use strict';

// The options of checksum() and checksumAll(), and what both settle with.
const { AbortError, invalidArgType } = require('./errors.js');

function validateOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw invalidArgType('The "options" argument', 'of type object', options);
  const { signal, onProgress, requireFile } = options;
  if (
    signal !== undefined &&
    (signal === null ||
      typeof signal !== 'object' ||
      !('aborted' in signal) ||
      typeof signal.addEventListener !== 'function' ||
      typeof signal.removeEventListener !== 'function')
  ) {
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

// Calls a caller's listener; one that throws must not stop the work: its
// error is thrown again on its own, like an event listener's.
function callListener(listener, value) {
  try {
    listener(value);
  } catch (error) {
    process.nextTick(() => {
      throw error;
    });
  }
}

module.exports = { validateOptions, abortError, callListener };
