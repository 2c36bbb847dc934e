'use strict';

// DLCs without a file, as the benchmarks make them, and their peer: the
// same bytes hashed with node:crypto in JavaScript (this build's salt, the
// built-in one).
const crypto = require('node:crypto');

const SALT = Buffer.from('vK3#dLc!sAlT-2f9Qx\0', 'latin1');

function filelessDlcs(count) {
  return Array.from({ length: count }, (_, i) => ({
    name: `DLC number ${i}`, vesk_id: `vesk-${i}`, steam_id: String(1000 + i), affects_checksum: i % 2 === 0,
    path: `dlc/${i}`, dependencies: ['base', `dep-${i % 7}`],
  }));
}

// The checksums of filelessDlcs' objects (rail_id absent: "0").
function filelessInJs(dlcs) {
  return dlcs.map((d) => {
    const hash = crypto.createHash('md5');
    const name = Buffer.from(d.name);
    hash.update(name);
    hash.update(String(name.length));
    for (const text of [d.path, d.steam_id, '0', d.vesk_id, ...d.dependencies]) hash.update(text);
    hash.update(d.affects_checksum ? 'y' : 'n');
    hash.update(SALT);
    return hash.digest('hex');
  });
}

module.exports = { filelessDlcs, filelessInJs };
