'use strict';

const { checksum, setConcurrency, getConcurrency } = require('./lib/checksum.js');
const { checksumAll, verifyAll, getKernel } = require('./lib/batch.js');
const { createChecksum, StreamingChecksum } = require('./lib/create-checksum.js');
const { FileError, FileUnavailableError, FileReadError, isFileError } = require('./lib/errors.js');

module.exports = {
  checksum,
  createChecksum,
  StreamingChecksum,
  checksumAll,
  verifyAll,
  setConcurrency,
  getConcurrency,
  getKernel,
  FileError,
  FileUnavailableError,
  FileReadError,
  isFileError,
};
