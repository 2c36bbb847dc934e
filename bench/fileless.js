'use strict';

// DLCs without a file, as the benchmarks make them, and their peer: the
// same bytes hashed with node:crypto in JavaScript (js-peer.js).
const { jsChecksumSync } = require('./js-peer.js');

function filelessDlcs(count) {
  return Array.from({ length: count }, (_, i) => ({
    name: `DLC number ${i}`, vesk_id: `vesk-${i}`, steam_id: String(1000 + i), affects_checksum: i % 2 === 0,
    path: `dlc/${i}`, dependencies: ['base', `dep-${i % 7}`],
  }));
}

// The checksums of filelessDlcs' objects, by the JavaScript peer.
function filelessInJs(dlcs) {
  return dlcs.map(jsChecksumSync);
}

module.exports = { filelessDlcs, filelessInJs };
