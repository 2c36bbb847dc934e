'use strict';

const { checksum, setConcurrency, getConcurrency } = require('./lib/checksum.js');
const { checksumAll, getKernel } = require('./lib/batch.js');

module.exports = { checksum, checksumAll, setConcurrency, getConcurrency, getKernel };
