'use strict';

// createChecksum(dlc, options): a DLC's checksum over bytes the caller has
// in memory, such as a download as it arrives, so that the file is never
// read back. Like node:crypto's Hash it runs on the calling thread, and it
// is a Transform that passes its bytes through unchanged:
//   await pipeline(download, checksum, fs.createWriteStream(tmp));
//   checksum.digest();
// The DLC is read and copied at the call; its absolute_path only says
// whether there is a file step, and is never opened.
const { Transform } = require('node:stream');
const {
  newStreamingChecksum,
  streamingChecksumTakesFile,
  updateStreamingChecksum,
  digestStreamingChecksum,
} = require('./binding.js');
const { validateCreateOptions } = require('./options.js');
const { dlcKeyChecker } = require('./dlc-keys.js');
const { invalidArgType, stateError } = require('./errors.js');
const {
  ArrayBufferIsView,
  BufferFrom,
  DataViewPrototypeGetByteLength,
  TypedArrayPrototypeGetByteLength,
} = require('./primordials.js');

const DIGESTED = 'ERR_DLC_CHECKSUM_DIGESTED';
const NO_FILE = 'ERR_DLC_CHECKSUM_NO_FILE';

// The view's length from the built-in getters: a subclass or a patched
// prototype cannot hide bytes from the no-file rule.
function byteLengthOf(view) {
  try {
    return TypedArrayPrototypeGetByteLength(view);
  } catch {
    return DataViewPrototypeGetByteLength(view);
  }
}

class StreamingChecksum extends Transform {
  #handle;
  #takesFile;
  #digested = false;

  constructor(handle) {
    super();
    this.#handle = handle;
    this.#takesFile = streamingChecksumTakesFile(handle);
  }

  // data: a string (in `inputEncoding`, UTF-8 by default), a Buffer, a
  // TypedArray or a DataView, as the next bytes of the DLC's file.
  update(data, inputEncoding) {
    if (this.#digested) throw stateError(DIGESTED, 'The checksum was digested already: it takes no more bytes');
    let view;
    if (typeof data === 'string') view = BufferFrom(data, inputEncoding ?? 'utf8');
    else if (ArrayBufferIsView(data)) view = data;
    else {
      throw invalidArgType('The "data" argument', 'of type string or an instance of Buffer, TypedArray, or DataView', data);
    }
    if (!this.#takesFile && byteLengthOf(view) > 0) {
      throw stateError(NO_FILE, 'This DLC has no absolute_path: its checksum has no file step and takes no bytes');
    }
    updateStreamingChecksum(this.#handle, view);
    return this;
  }

  // The 32 lowercase hex digits checksum() gives when the DLC's file holds
  // exactly the bytes given. Once.
  digest() {
    if (this.#digested) throw stateError(DIGESTED, 'The checksum was digested already');
    this.#digested = true;
    return digestStreamingChecksum(this.#handle);
  }

  _transform(chunk, encoding, callback) {
    try {
      this.update(chunk, encoding === 'buffer' ? undefined : encoding);
    } catch (error) {
      callback(error);
      return;
    }
    callback(null, chunk);
  }
}

// Synchronous: a DLC that checksum() would reject throws here, at the call.
function createChecksum(dlc, options) {
  const { strict = false } = validateCreateOptions(options);
  const handle = newStreamingChecksum(dlc);
  dlcKeyChecker({ strict })(dlc, '', 0);
  return new StreamingChecksum(handle);
}

module.exports = { createChecksum, StreamingChecksum };
