'use strict';

const { DLCChecksum } = require('./lib/binding.js');

module.exports = { DLCChecksum };
