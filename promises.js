'use strict';

const { checksum, setConcurrency, getConcurrency } = require('./lib/checksum.js');

module.exports = { checksum, setConcurrency, getConcurrency };
