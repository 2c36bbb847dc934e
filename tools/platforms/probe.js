'use strict';

// The same DLCs through the add-on of the package folder given, run in an
// empty folder: every target must print exactly what linux-x64 prints.
//   node probe.js PACKAGE_DIR
const fs = require('node:fs');
const path = require('node:path');

const packageDir = path.resolve(process.argv[2]);
const { DLCChecksum } = require(packageDir);
const { checksum } = require(path.join(packageDir, 'promises.js'));

const content = Buffer.alloc(1024 * 1024 + 17);
for (let i = 0; i < content.length; i++) content[i] = (i * 131) & 0xff;
fs.writeFileSync('content.bin', content);
fs.writeFileSync('Ünïcødé-ファイル.bin', content);
fs.mkdirSync('folder', { recursive: true });

const cases = [
  ['no file', undefined],
  ['a file', 'content.bin'],
  ['a non-ASCII name', 'Ünïcødé-ファイル.bin'],
  ['an absolute path', path.resolve('content.bin')],
  ['a missing file', 'missing.bin'],
  ['a directory', 'folder'],
];

(async () => {
  for (const [what, file] of cases) {
    const dlc = { name: 'Season Pass', vesk_id: 'vesk-1', affects_checksum: true, steam_id: 1234560,
      dependencies: ['base-game', 'é'], absolute_path: file };
    const result = await new Promise((resolve) => DLCChecksum(dlc, resolve));
    console.log(`${what}: ${result instanceof Error ? `Error ${result.message}` : result}`);
    const required = await checksum(dlc, { requireFile: true }).catch((error) => `Error ${error.code}`);
    console.log(`${what}, file required: ${required}`);
  }
})();
