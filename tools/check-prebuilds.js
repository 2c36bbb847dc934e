'use strict';

// Refuses a package without the prebuilt binaries the README promises, so
// that no one installs it and finds a compiler wanted: npm's prepublishOnly
// runs it on the checkout (`npm publish` stops there, as it would from a
// checkout where only `npm pack` ran), and the release job runs it on the
// tarball it made.
//   node tools/check-prebuilds.js             the package folder's prebuilds/
//   node tools/check-prebuilds.js FILE.tgz    what a tarball holds
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const PROMISED = ['linux-x64', 'linux-arm64', 'win32-x64'];

// The files under prebuilds/, as paths relative to it.
function prebuildFiles(tarball) {
  if (tarball === undefined) {
    const folder = path.join(__dirname, '..', 'prebuilds');
    if (!fs.existsSync(folder)) return [];
    return fs.readdirSync(folder, { recursive: true }).map((name) => name.split(path.sep).join('/'));
  }
  const listed = spawnSync('tar', ['-tzf', tarball], { encoding: 'utf8' });
  if (listed.status !== 0) {
    console.error(`dlc-checksum: cannot list ${tarball}: ${listed.stderr.trim()}`);
    process.exit(1);
  }
  return listed.stdout
    .split('\n')
    .filter((name) => name.startsWith('package/prebuilds/'))
    .map((name) => name.slice('package/prebuilds/'.length));
}

const files = prebuildFiles(process.argv[2]);
const missing = PROMISED.filter((target) => !files.some((name) => name.startsWith(`${target}/`) && name.endsWith('.node')));
if (missing.length > 0) {
  console.error(
    `dlc-checksum: no prebuilt binary for ${missing.join(', ')} in ${process.argv[2] ?? 'prebuilds/'}: ` +
      'the README promises them. Run `npm run prebuild` (or gather the release job\'s) before publishing.',
  );
  process.exit(1);
}
console.log(`prebuilds: ${PROMISED.join(', ')}`);
