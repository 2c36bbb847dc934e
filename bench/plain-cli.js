'use strict';

// The peer of the command line in bench/batch.bench.js: parses a manifest,
// hashes each DLC's fields with node:crypto (file-less DLCs only) and prints
// the same lines as `dlc-checksum --quiet`.
//   node bench/plain-cli.js MANIFEST.json
const fs = require('node:fs');
const crypto = require('node:crypto');

const salt = Buffer.from('vK3#dLc!sAlT-2f9Qx\0', 'latin1');
const lines = [];
for (const dlc of JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))) {
  const hash = crypto.createHash('md5');
  const name = Buffer.from(dlc.name);
  hash.update(name);
  hash.update(String(name.length));
  const steamId = String(dlc.steam_id) || '0';
  const railId = dlc.rail_id === undefined ? '0' : String(dlc.rail_id);
  for (const text of [dlc.path ?? '', steamId, railId, dlc.vesk_id, ...(dlc.dependencies ?? []), ...(dlc.replace_targets ?? [])]) {
    hash.update(text);
  }
  hash.update(dlc.affects_checksum ? 'y' : 'n');
  hash.update(salt);
  lines.push(`${hash.digest('hex')}  ${dlc.name}`);
}
process.stdout.write(`${lines.join('\n')}\n`);
