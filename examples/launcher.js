'use strict';

// A launcher's start-up check: make a manifest of the installed DLCs (as a
// build pipeline would, with the callback API), then verify the installed
// files against it (as the launcher would, with verifyAll). Runs from any
// folder: the DLCs' relative paths are taken from this example's folder.
//   node examples/launcher.js
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DLCChecksum } = require('dlc-checksum');
const { verifyAll } = require('dlc-checksum/promises');

// The DLC objects, each file named from this folder.
const dlcs = JSON.parse(fs.readFileSync(path.join(__dirname, 'dlcs.json'), 'utf8')).map((dlc) =>
  dlc.absolute_path === undefined ? dlc : { ...dlc, absolute_path: path.join(__dirname, dlc.absolute_path) },
);

// The callback API hashes a missing file as absent: the manifest is made
// from files that are there.
const withChecksum = (dlc) =>
  new Promise((resolve, reject) => {
    DLCChecksum(dlc, (result) => (result instanceof Error ? reject(result) : resolve({ ...dlc, checksum: result })));
  });

(async () => {
  const manifest = await Promise.all(dlcs.map(withChecksum));
  const manifestFile = path.join(os.tmpdir(), 'dlc-manifest.json');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest, null, 2));

  // verifyAll requires every file: a missing one is 'missing', never 'ok'.
  const entries = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  const verdicts = await verifyAll(entries);
  verdicts.forEach(({ status }, i) => console.log(`${status.padEnd(10)}${entries[i].name}`));
  process.exitCode = verdicts.every(({ status }) => status === 'ok') ? 0 : 1;
})();
