'use strict';

// The peer of the command line in bench/batch.bench.js: parses a manifest,
// hashes each DLC with the JavaScript peer (js-peer.js; the DLCs have no
// file) and prints the same lines as `dlc-checksum --quiet`.
//   node bench/plain-cli.js MANIFEST.json
const fs = require('node:fs');
const { jsChecksumSync } = require('./js-peer.js');

const lines = [];
for (const dlc of JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))) lines.push(`${jsChecksumSync(dlc)}  ${dlc.name}`);
process.stdout.write(`${lines.join('\n')}\n`);
