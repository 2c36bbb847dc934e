'use strict';

// The options of checksum(), checksumAll() and verifyAll(), checked as
// Node's own APIs check theirs. (checksum() has no use for `cache`.) An
// option name that nearly names one of them is a warning: a typo such as
// `requirefile` would otherwise pass for the default.
const { resolve: resolvePath } = require('node:path');
const { invalidArgType, outOfRange } = require('./errors.js');
const { MAX_OPEN_FILES } = require('./limits.js');
const { NumberIsInteger, StringPrototypeIncludes, emitWarning } = require('./primordials.js');
const { checkKeys, namesOf } = require('./unknown-keys.js');

// Every option of the three functions (test/declarations.test.js holds
// promises.d.ts to this list).
const OPTIONS = Object.freeze(['signal', 'onProgress', 'onResult', 'requireFile', 'cache', 'maxOpenFiles', 'strict', 'cwd', 'priority', 'progressInterval']);
// progressInterval, in milliseconds: from a 60 Hz frame to a minute.
const MIN_PROGRESS_INTERVAL = 16;
const MAX_PROGRESS_INTERVAL = 60_000;
const DEFAULT_PROGRESS_INTERVAL = 100;
// What `priority` takes: 'background' gives way to everything else.
const PRIORITIES = Object.freeze(['normal', 'background']);
const KNOWN_OPTIONS = namesOf(OPTIONS);
const NO_OPTIONS = Object.freeze({ __proto__: null });
const warnOfOption = (key, meant) =>
  emitWarning(`The option '${key}' is no option of dlc-checksum and is ignored: did you mean '${meant}'?`, {
    code: 'DLC_CHECKSUM_UNKNOWN_OPTION',
  });

// createChecksum()'s options: it opens no file and runs on the calling
// thread, so only the reading of the DLC is up to it.
const CREATE_OPTIONS = Object.freeze(['strict']);
const KNOWN_CREATE_OPTIONS = namesOf(CREATE_OPTIONS);

function validateCreateOptions(options) {
  if (options === undefined || options === null) return { __proto__: null, strict: undefined };
  if (typeof options !== 'object') throw invalidArgType('The "options" argument', 'of type object', options);
  checkKeys(options, { known: KNOWN_CREATE_OPTIONS, names: CREATE_OPTIONS, found: warnOfOption });
  const { strict } = options;
  if (strict !== undefined && typeof strict !== 'boolean') {
    throw invalidArgType('The "options.strict" property', 'of type boolean', strict);
  }
  return { __proto__: null, strict };
}

// The options checked, every one present (undefined where unset) in an
// object of no prototype: reading one never reaches Object.prototype.
function validateOptions(options) {
  if (options === undefined || options === null) options = NO_OPTIONS;
  if (typeof options !== 'object') throw invalidArgType('The "options" argument', 'of type object', options);
  checkKeys(options, { known: KNOWN_OPTIONS, names: OPTIONS, found: warnOfOption });
  const { signal, onProgress, onResult, requireFile, cache, maxOpenFiles, strict, priority, progressInterval } = options;
  let { cwd } = options;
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
  if (onResult !== undefined && typeof onResult !== 'function') {
    throw invalidArgType('The "options.onResult" property', 'of type function', onResult);
  }
  if (requireFile !== undefined && typeof requireFile !== 'boolean') {
    throw invalidArgType('The "options.requireFile" property', 'of type boolean', requireFile);
  }
  if (strict !== undefined && typeof strict !== 'boolean') {
    throw invalidArgType('The "options.strict" property', 'of type boolean', strict);
  }
  if (cache !== undefined && (typeof cache !== 'string' || cache === '' || StringPrototypeIncludes(cache, '\0'))) {
    throw invalidArgType('The "options.cache" property', 'a path (a string without U+0000)', cache);
  }
  if (cwd !== undefined) {
    if (typeof cwd !== 'string' || cwd === '' || StringPrototypeIncludes(cwd, '\0')) {
      throw invalidArgType('The "options.cwd" property', 'a path (a string without U+0000)', cwd);
    }
    // Relative paths resolve against it from the call on, as they would
    // against the working folder then: itself made absolute now.
    cwd = resolvePath(cwd);
  }
  if (priority !== undefined && priority !== PRIORITIES[0] && priority !== PRIORITIES[1]) {
    const error = new TypeError(`The property 'options.priority' must be one of: 'normal', 'background'. Received ${typeof priority === 'string' ? `'${priority}'` : typeof priority}`);
    error.code = 'ERR_INVALID_ARG_VALUE';
    throw error;
  }
  if (progressInterval !== undefined) {
    if (typeof progressInterval !== 'number') {
      throw invalidArgType('The "options.progressInterval" property', 'of type number', progressInterval);
    }
    if (!NumberIsInteger(progressInterval) || progressInterval < MIN_PROGRESS_INTERVAL || progressInterval > MAX_PROGRESS_INTERVAL) {
      throw outOfRange('The value of "options.progressInterval"', `an integer >= ${MIN_PROGRESS_INTERVAL} && <= ${MAX_PROGRESS_INTERVAL}`, progressInterval);
    }
  }
  if (maxOpenFiles !== undefined) {
    if (typeof maxOpenFiles !== 'number') {
      throw invalidArgType('The "options.maxOpenFiles" property', 'of type number', maxOpenFiles);
    }
    if (!NumberIsInteger(maxOpenFiles) || maxOpenFiles < 1 || maxOpenFiles > MAX_OPEN_FILES) {
      throw outOfRange('The value of "options.maxOpenFiles"', `an integer >= 1 && <= ${MAX_OPEN_FILES}`, maxOpenFiles);
    }
  }
  return { __proto__: null, signal, onProgress, onResult, requireFile, cache, maxOpenFiles, strict, cwd, priority, progressInterval };
}

// The options a batch's engine reads, from validateOptions' result: the
// object prepareBatch takes (its twin, src/addon/batch_options.cc, reads
// each field by name). A null prototype and every field its own, set or
// undefined, so that no read of it reaches Object.prototype, where a patched
// getter could run. `requireFile`: the default of that option;
// `maxWorkers`: the concurrency limit in force.
function engineOptions(validated, { requireFile = false, maxWorkers }) {
  const { cache, cwd } = validated;
  return {
    __proto__: null,
    requireFile: validated.requireFile ?? requireFile,
    maxWorkers,
    // A relative cache path resolves against `cwd` as the DLCs' paths do,
    // by the add-on's own rules.
    cache: cache !== undefined && cwd !== undefined ? require('./binding.js').resolvePath(cache, cwd) : cache,
    maxOpenFiles: validated.maxOpenFiles,
    background: validated.priority === 'background',
    progressInterval: validated.progressInterval ?? DEFAULT_PROGRESS_INTERVAL,
  };
}

module.exports = { validateOptions, validateCreateOptions, engineOptions, OPTIONS, CREATE_OPTIONS, DEFAULT_PROGRESS_INTERVAL };
