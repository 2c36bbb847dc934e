'use strict';

// The options of checksum() and checksumAll(), checked as Node's own APIs
// check theirs.
const { invalidArgType } = require('./errors.js');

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

module.exports = { validateOptions };
