'use strict';

// A launcher's "verify game files" button: checksums every DLC with one
// progress line over all of them, tells a missing file from a modified one,
// and stops everything when the player cancels (here: Ctrl-C).
//   node examples/verify-with-progress.js MANIFEST.json
const fs = require('node:fs');
const { checksum } = require('dlc-checksum/promises');

async function verify(manifest, { signal, onProgress }) {
  const done = new Map();
  const report = () => onProgress([...done.values()].reduce((sum, bytes) => sum + bytes, 0));
  return Promise.all(
    manifest.map(async (dlc, i) => {
      try {
        const actual = await checksum(dlc, {
          signal,
          requireFile: true,
          onProgress: ({ transferred }) => {
            done.set(i, transferred);
            report();
          },
        });
        return { name: dlc.name, status: actual === dlc.checksum ? 'ok' : 'modified' };
      } catch (error) {
        if (error.code === 'ENOENT' || error.code === 'EFTYPE' || error.code === 'EISDIR') {
          return { name: dlc.name, status: `missing (${error.code})` };
        }
        throw error; // AbortError, a read error
      }
    }),
  );
}

(async () => {
  const manifest = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  try {
    const results = await verify(manifest, {
      signal: controller.signal,
      onProgress: (bytes) => process.stderr.write(`\r${(bytes / 2 ** 20).toFixed(0)} MiB verified`),
    });
    process.stderr.write('\n');
    for (const { name, status } of results) console.log(`${status.padEnd(16)}${name}`);
    process.exitCode = results.every(({ status }) => status === 'ok') ? 0 : 1;
  } catch (error) {
    if (error.name !== 'AbortError') throw error;
    process.stderr.write('\ncancelled\n');
    process.exitCode = 130;
  }
})();
