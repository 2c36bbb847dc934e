'use strict';

const { DLCChecksum } = require('./index.js');

// Resolves with the checksum; rejects with the TypeError that DLCChecksum
// would throw for bad input, or with the Error its callback would receive.
function checksum(dlc) {
  return new Promise((resolve, reject) => {
    DLCChecksum(dlc, (result) => (result instanceof Error ? reject(result) : resolve(result)));
  });
}

module.exports = { checksum };
