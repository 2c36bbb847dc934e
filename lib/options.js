'use strict';

// The options of checksum() and checksumAll(), checked as Node's own APIs
// check theirs. (checksum() has no use for `cache`.)
const { invalidArgType } = require('./errors.js');

function validateOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw invalidArgType('The "options" argument', 'of type object', options);
  const { signal, onProgress, requireFile, cache } = options;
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
  if (cache !== undefined && (typeof cache !== 'string' || cache === '' || cache.includes('\0'))) {
    throw invalidArgType('The "options.cache" property', 'a path (a string without U+0000)', cache);
  }
  return { signal, onProgress, requireFile: requireFile === true, cache };
}

module.exports = { validateOptions };
