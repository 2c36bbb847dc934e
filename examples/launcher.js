'use strict';

// A launcher's start-up check: compute the checksum of every installed DLC
// and compare it with the manifest that shipped with the game.
//   node examples/launcher.js            (from the package's folder)
const fs = require('node:fs');
const path = require('node:path');
const { checksum } = require('dlc-checksum/promises');

async function verifyInstalledDlcs(manifestFile) {
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  const results = await Promise.all(
    manifest.map(async (dlc) => ({ name: dlc.name, ok: (await checksum(dlc)) === dlc.checksum })),
  );
  for (const { name, ok } of results) console.log(`${ok ? 'ok      ' : 'MODIFIED'}  ${name}`);
  return results.every(({ ok }) => ok);
}

(async () => {
  const { DLCChecksum } = require('dlc-checksum');
  const dlcs = JSON.parse(fs.readFileSync(path.join(__dirname, 'dlcs.json'), 'utf8'));

  // Make a manifest with the callback API, as a build pipeline would ...
  const manifest = await Promise.all(
    dlcs.map(
      (dlc) =>
        new Promise((resolve, reject) => {
          DLCChecksum(dlc, (result) => (result instanceof Error ? reject(result) : resolve({ ...dlc, checksum: result })));
        }),
    ),
  );
  const manifestFile = path.join(require('node:os').tmpdir(), 'dlc-manifest.json');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));

  // ... and verify it with the promise API, as the launcher would.
  process.exitCode = (await verifyInstalledDlcs(manifestFile)) ? 0 : 1;
})();
