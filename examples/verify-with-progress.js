'use strict';

// A launcher's "verify game files" button: verifies every DLC of a manifest
// at once with one progress line, tells a missing file from a modified or
// unreadable one, and stops everything when the player cancels (here:
// Ctrl-C). Relative paths in the manifest are taken from its folder.
//   node examples/verify-with-progress.js MANIFEST.json
const fs = require('node:fs');
const path = require('node:path');
const { verifyAll } = require('dlc-checksum/promises');

// What each verdict says. A file that cannot be hashed is 'missing', with
// the code of its open (missing, refused, a loop, a directory, a path
// through a file, not a regular file, locked); a file that opened but could
// not be read is 'failed' with the code of its read (ERR_FILE_CHANGED: it
// changed while being read).
function statusOf({ status, error }) {
  if (status === 'ok') return 'ok';
  if (status === 'missing') return `missing (${error.code})`;
  return error ? `unreadable (${error.code})` : 'modified';
}

(async () => {
  const manifestFile = process.argv[2];
  const folder = path.dirname(path.resolve(manifestFile));
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8')).map((entry) =>
    typeof entry.absolute_path === 'string' ? { ...entry, absolute_path: path.resolve(folder, entry.absolute_path) } : entry,
  );
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  try {
    const verdicts = await verifyAll(manifest, {
      signal: controller.signal,
      onProgress: ({ transferred, done, count }) =>
        process.stderr.write(`\r${(transferred / 2 ** 20).toFixed(0)} MiB verified, ${done} of ${count} DLCs`),
    });
    process.stderr.write('\n');
    const statuses = verdicts.map(statusOf);
    manifest.forEach((dlc, i) => console.log(`${statuses[i].padEnd(24)}${dlc.name}`));
    process.exitCode = statuses.every((status) => status === 'ok') ? 0 : 1;
  } catch (error) {
    if (error.name !== 'AbortError') throw error;
    process.stderr.write('\ncancelled\n');
    process.exitCode = 130;
  }
})();
