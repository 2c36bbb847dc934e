'use strict';

const { checksum, setConcurrency, getConcurrency } = require('./lib/checksum.js');
const { checksumAll, verifyAll, getKernel } = require('./lib/batch.js');
const { FileError, FileUnavailableError, FileReadError, isFileError } = require('./lib/errors.js');

module.exports = {
  checksum,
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
