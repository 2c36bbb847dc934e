'use strict';

// A launcher's "verify game files" button: checksums every DLC of a
// manifest at once with one progress line, tells a missing file from a
// modified or unreadable one, and stops everything when the player cancels
// (here: Ctrl-C).
//   node examples/verify-with-progress.js MANIFEST.json
const fs = require('node:fs');
const { checksumAll } = require('dlc-checksum/promises');

// What each result says: the checksum, or why there is none. A file that
// cannot be hashed has a `code` from its open (missing, refused, a loop, a
// directory, a path through a file, not a regular file, locked); a file that
// opened but could not be read has the code of its read.
function statusOf(dlc, result) {
  if (!(result instanceof Error)) return result === dlc.checksum ? 'ok' : 'modified';
  if (result.syscall === 'open') return `missing (${result.code})`;
  return `unreadable (${result.code || 'changed'})`;
}

(async () => {
  const manifest = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  try {
    const results = await checksumAll(manifest, {
      signal: controller.signal,
      requireFile: true,
      onProgress: ({ transferred, done, count }) =>
        process.stderr.write(`\r${(transferred / 2 ** 20).toFixed(0)} MiB verified, ${done} of ${count} DLCs`),
    });
    process.stderr.write('\n');
    const statuses = manifest.map((dlc, i) => statusOf(dlc, results[i]));
    manifest.forEach((dlc, i) => console.log(`${statuses[i].padEnd(24)}${dlc.name}`));
    process.exitCode = statuses.every((status) => status === 'ok') ? 0 : 1;
  } catch (error) {
    if (error.name !== 'AbortError') throw error;
    process.stderr.write('\ncancelled\n');
    process.exitCode = 130;
  }
})();
