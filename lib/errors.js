'use strict';

// Errors in the shapes Node's own APIs use, so callers can test `code`.

class AbortError extends Error {
  constructor(message = 'The operation was aborted', options = undefined) {
    super(message, options);
    this.code = 'ABORT_ERR';
    this.name = 'AbortError';
  }
}

// What an aborted call rejects with.
const abortError = (signal) => new AbortError(undefined, { cause: signal.reason });

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'function') return `function ${value.name || '(anonymous)'}`;
  if (typeof value === 'object') {
    const name = value.constructor?.name;
    return name ? `an instance of ${name}` : 'an object';
  }
  const shown = typeof value === 'string' ? JSON.stringify(value.slice(0, 25)) : String(value);
  return `type ${typeof value} (${shown})`;
}

// `what` as Node words it: 'The "options" argument', 'The "options.signal" property'.
function invalidArgType(what, expected, value) {
  const error = new TypeError(`${what} must be ${expected}. Received ${describe(value)}`);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function outOfRange(what, expected, value) {
  const error = new RangeError(`${what} is out of range. It must be ${expected}. Received ${String(value)}`);
  error.code = 'ERR_OUT_OF_RANGE';
  return error;
}

module.exports = { AbortError, abortError, invalidArgType, outOfRange };
