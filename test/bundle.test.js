'use strict';

// Bundling a launcher as the README says: esbuild with the package marked
// external, node_modules/dlc-checksum and node_modules/node-gyp-build
// shipped beside the bundle; CommonJS and ES modules. A bundle without
// them, or one that took the package in, fails with an error that says so;
// a package that cannot be read for another reason fails with that reason.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, MINIMAL, oracle, tempDir } = require('./helpers');

// esbuild's binary is the build machine's: npm installs it for linux-x64,
// not for the emulated targets.
const skip = (() => {
  if (process.platform === 'win32' || process.env.DLC_TEST_EMULATOR === 'qemu') return 'esbuild runs on the build machine (linux-x64)';
  try {
    require('esbuild');
    return false;
  } catch (error) {
    return `esbuild does not load here: ${error.message}`;
  }
})();

const dir = tempDir();
const pack = path.join(dir, 'season-pass.pak');
fs.writeFileSync(pack, 'DLC content');
const expected = oracle({ ...MINIMAL, absolute_path: pack }, { fileContent: Buffer.from('DLC content') });

// The sample, in each module system: a checksum of a DLC with a file.
const SOURCES = {
  cjs: `const { checksum } = require('dlc-checksum/promises');
checksum(${JSON.stringify({ ...MINIMAL, absolute_path: pack })}, { requireFile: true }).then(console.log, (error) => {
  console.log(error.code, error.message);
  process.exitCode = 1;
});`,
  esm: `import { checksum } from 'dlc-checksum/promises';
try {
  console.log(await checksum(${JSON.stringify({ ...MINIMAL, absolute_path: pack })}, { requireFile: true }));
} catch (error) {
  console.log(error.code, error.message);
  process.exitCode = 1;
}`,
};

// The package as installed, and its one dependency, copied beside a bundle.
function ship(into, { loader = true } = {}) {
  const to = path.join(into, 'node_modules', 'dlc-checksum');
  for (const part of ['package.json', 'index.js', 'promises.js', 'lib', path.join('build', 'Release', 'DLCChecksum.node')]) {
    fs.cpSync(path.join(ROOT, part), path.join(to, part), { recursive: true });
  }
  if (loader) fs.cpSync(path.join(ROOT, 'node_modules', 'node-gyp-build'), path.join(into, 'node_modules', 'node-gyp-build'), { recursive: true });
}

function bundle(kind, { external }) {
  const app = fs.mkdtempSync(path.join(dir, `${kind}-`));
  const source = path.join(app, kind === 'esm' ? 'app.mjs' : 'app.js');
  fs.writeFileSync(source, SOURCES[kind]);
  const out = path.join(app, 'dist', kind === 'esm' ? 'app.mjs' : 'app.js');
  require('esbuild').buildSync({
    entryPoints: [source],
    bundle: true,
    platform: 'node',
    format: kind,
    // External: left to Node at run time. Bundled in: taken from this
    // checkout, as from an app's node_modules.
    ...(external ? { external: ['dlc-checksum'] } : { alias: { 'dlc-checksum': ROOT } }),
    outfile: out,
    logLevel: 'silent',
  });
  return { app, out, dist: path.dirname(out) };
}

const run = (file) => spawnSync(process.execPath, [file], { cwd: path.dirname(file), encoding: 'utf8', timeout: 60_000 });

for (const kind of ['cjs', 'esm']) {
  test(`a ${kind} bundle with the package external runs beside what the README says to ship`, { skip }, () => {
    const { out, dist } = bundle(kind, { external: true });
    ship(dist);
    const ran = run(out);
    assert.equal(ran.stdout, `${expected}\n`, ran.stderr);
    assert.equal(ran.status, 0);
  });
}

test('shipped without node-gyp-build, or bundled in: the error says what to do', { skip }, () => {
  const without = bundle('cjs', { external: true });
  ship(without.dist, { loader: false });
  const missing = run(without.out);
  // Thrown where the package is required.
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /code: 'ERR_DLC_CHECKSUM_NO_LOADER'/);
  assert.match(missing.stderr, /Error: dlc-checksum cannot find node-gyp-build, which loads its native binary: ship node_modules\/dlc-checksum and node_modules\/node-gyp-build beside the bundle/);
  const inside = bundle('cjs', { external: false });
  const bundled = run(inside.out);
  assert.equal(bundled.status, 1);
  assert.match(bundled.stderr, /code: 'ERR_DLC_CHECKSUM_BUNDLED'/);
  assert.match(bundled.stderr, /Error: dlc-checksum was bundled, and its native binary cannot be found from inside a bundle: mark it external \(esbuild --external:dlc-checksum/);
});

// The package's own files read while it loads, each failing with EMFILE (a
// process out of descriptors): the error is EMFILE, not advice about bundles
// or a missing loader, which would send the user after the wrong fault.
const UNREADABLE_AT_LOAD = [
  ['its package.json', path.join(ROOT, 'package.json'), 'ERR_DLC_CHECKSUM_BUNDLED'],
  ["node-gyp-build's entry point", require.resolve('node-gyp-build'), 'ERR_DLC_CHECKSUM_NO_LOADER'],
];
// Preloaded: fs.readFileSync fails for the file UNREADABLE names.
const unreadable = path.join(dir, 'unreadable.js');
fs.writeFileSync(unreadable, `const fs = require('node:fs');
const readFileSync = fs.readFileSync;
fs.readFileSync = function (file, ...rest) {
  if (String(file) !== process.env.UNREADABLE) return readFileSync.call(this, file, ...rest);
  throw Object.assign(new Error("EMFILE: too many open files, open '" + file + "'"), { code: 'EMFILE', errno: -24, syscall: 'open', path: file });
};`);
for (const [what, file, wrongCode] of UNREADABLE_AT_LOAD) {
  test(`${what} unreadable while the package loads: the load fails with EMFILE`, () => {
    const child = spawnSync(process.execPath, ['-r', unreadable, '-e', `try { require(${JSON.stringify(ROOT)}); console.log('loaded') } catch (e) { console.log(e.code, e.path) }`], {
      env: { ...process.env, UNREADABLE: file }, encoding: 'utf8', timeout: 60_000,
    });
    assert.equal(child.stdout, `EMFILE ${file}\n`, `not ${wrongCode}: ${child.stderr}`);
  });
}
