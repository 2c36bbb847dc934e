'use strict';

// createChecksum() over chunks in memory against its named peer,
// node:crypto's MD5 (OpenSSL's) over the same chunks, in the same process,
// rounds alternating. Prints time(createChecksum) / time(crypto) as
// min / median / max: at most 1 means as fast as the peer.
//   node bench/create-checksum.bench.js [--rounds=N] [--chunks=N] [--chunk-size=BYTES]
const crypto = require('node:crypto');
const { parseArgs } = require('node:util');
const { createChecksum } = require('../promises');
const { seconds, spread } = require('./measure.js');

const { values } = parseArgs({
  options: { rounds: { type: 'string', default: '21' }, chunks: { type: 'string', default: '512' }, 'chunk-size': { type: 'string', default: String(1 << 20) } },
});
const rounds = Number(values.rounds);
const chunks = Array.from({ length: Number(values.chunks) }, () => crypto.randomBytes(Number(values['chunk-size'])));
const dlc = { name: 'Season Pass', vesk_id: 'vesk-1001', affects_checksum: true, absolute_path: 'season-pass.pak' };

const ours = () => {
  const hash = createChecksum(dlc);
  for (const chunk of chunks) hash.update(chunk);
  return hash.digest();
};
const peer = () => {
  const hash = crypto.createHash('md5');
  for (const chunk of chunks) hash.update(chunk);
  return hash.digest('hex');
};

(async () => {
  ours();
  peer(); // warm both
  const ratios = [];
  const rates = [];
  for (let round = 0; round < rounds; round++) {
    const a = await seconds(ours);
    const b = await seconds(peer);
    ratios.push(a / b);
    rates.push((chunks.length * chunks[0].length) / a / 2 ** 20);
  }
  console.log(`createChecksum over ${chunks.length} x ${chunks[0].length} B / crypto.createHash('md5'), time: ${spread(ratios, (v) => v.toFixed(3))} (goal: median <= 1.0, max <= 1.05)`);
  console.log(`createChecksum, MiB/s: ${spread(rates, (v) => v.toFixed(0))}`);
})();
