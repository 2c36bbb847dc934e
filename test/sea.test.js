'use strict';

// A single executable application carrying the add-on, as the README says:
// the launcher bundled with esbuild, the native binary as one asset, loaded
// through dlc-checksum/sea. Built with this Node: --build-sea where it has
// it (Node 25.5 and later), else a preparation blob injected with postject.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, MINIMAL, oracle, tempDir } = require('./helpers');

const dir = tempDir();
const pack = path.join(dir, 'season-pass.pak');
fs.writeFileSync(pack, 'DLC content');
const dlc = { ...MINIMAL, absolute_path: pack };
const expected = oracle(dlc, { fileContent: Buffer.from('DLC content') });

const flags = spawnSync(process.execPath, ['--help'], { encoding: 'utf8' }).stdout ?? '';
const route = flags.includes('--build-sea') ? 'build-sea' : flags.includes('--experimental-sea-config') ? 'postject' : null;
const skip = (() => {
  if (process.platform !== 'linux' || process.arch !== 'x64' || process.env.DLC_TEST_EMULATOR) {
    return 'single executables are built and run on linux-x64';
  }
  if (!route) return `Node ${process.version} builds no single executable application`;
  try {
    require('esbuild');
    if (route === 'postject') require.resolve('postject/dist/cli.js');
  } catch (error) {
    return `a build tool is missing: ${error.message}`;
  }
  return false;
})();

// Bundles `source`, carrying the add-on's binary as the asset
// 'dlc-checksum.node', into an executable; returns its path.
function singleExecutable(source) {
  const app = fs.mkdtempSync(path.join(dir, 'sea-'));
  fs.writeFileSync(path.join(app, 'launcher.js'), source);
  require('esbuild').buildSync({
    entryPoints: [path.join(app, 'launcher.js')],
    bundle: true,
    platform: 'node',
    format: 'cjs',
    // Taken from this checkout, as from an app's node_modules.
    alias: { 'dlc-checksum': ROOT },
    outfile: path.join(app, 'bundle.js'),
    logLevel: 'silent',
  });
  const binary = require('node-gyp-build').resolve(ROOT);
  const executable = path.join(app, 'launcher');
  const config = { main: 'bundle.js', assets: { 'dlc-checksum.node': binary }, disableExperimentalSEAWarning: true };
  if (route === 'build-sea') {
    fs.writeFileSync(path.join(app, 'sea-config.json'), JSON.stringify({ ...config, output: executable }));
    const made = spawnSync(process.execPath, ['--build-sea=sea-config.json'], { cwd: app, encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
  } else {
    fs.writeFileSync(path.join(app, 'sea-config.json'), JSON.stringify({ ...config, output: 'prep.blob' }));
    const blob = spawnSync(process.execPath, ['--experimental-sea-config', 'sea-config.json'], { cwd: app, encoding: 'utf8' });
    assert.equal(blob.status, 0, blob.stderr);
    fs.copyFileSync(process.execPath, executable);
    const injected = spawnSync(process.execPath, [
      require.resolve('postject/dist/cli.js'), executable, 'NODE_SEA_BLOB', 'prep.blob',
      '--sentinel-fuse', 'NODE_SEA_FUSE_fce680ab2cc467b6e072b8b5df1996b2',
    ], { cwd: app, encoding: 'utf8' });
    assert.equal(injected.status, 0, injected.stderr);
  }
  return executable;
}

test('a single executable application carries the add-on as an asset and checksums', { skip, timeout: 300_000 }, () => {
  const executable = singleExecutable(`
    const { checksum } = require('dlc-checksum/sea').fromSeaAsset('dlc-checksum.node');
    checksum(${JSON.stringify(dlc)}, { requireFile: true }).then(console.log);
  `);
  const tmp = fs.mkdtempSync(path.join(dir, 'tmp-'));
  const run = spawnSync(executable, [], { encoding: 'utf8', env: { ...process.env, TMPDIR: tmp } });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout.trim(), expected);
  // The folder it wrote the binary to is removed at exit.
  assert.deepEqual(fs.readdirSync(tmp), []);
});

test('the binary is written to a new private folder, never to a name known in advance', { skip, timeout: 300_000 }, () => {
  const executable = singleExecutable(`
    const fs = require('node:fs');
    const path = require('node:path');
    const os = require('node:os');
    require('dlc-checksum/sea').fromSeaAsset();
    const [folder, ...others] = fs.readdirSync(os.tmpdir());
    const mode = fs.statSync(path.join(os.tmpdir(), folder)).mode & 0o777;
    console.log(JSON.stringify({ folder, others, mode, files: fs.readdirSync(path.join(os.tmpdir(), folder)) }));
  `);
  const tmp = fs.mkdtempSync(path.join(dir, 'tmp-'));
  const run = spawnSync(executable, [], { encoding: 'utf8', env: { ...process.env, TMPDIR: tmp } });
  assert.equal(run.status, 0, run.stderr);
  const seen = JSON.parse(run.stdout);
  assert.match(seen.folder, /^dlc-checksum-[A-Za-z0-9]{6}$/);
  assert.deepEqual(seen.others, []);
  assert.equal(seen.mode, 0o700);
  assert.deepEqual(seen.files, ['dlc-checksum.node']);
});

test('outside a single executable, fromSeaAsset says so; fromFile loads the binary named', { skip: process.env.DLC_TEST_EMULATOR === 'qemu' && 'loads the build machine\'s binary' }, () => {
  const script = `
    const sea = require(${JSON.stringify(path.join(ROOT, 'sea.js'))});
    try { sea.fromSeaAsset(); } catch (error) { console.log(error.code); }
    const { checksum } = sea.fromFile(require('node-gyp-build').resolve(${JSON.stringify(ROOT)}));
    checksum(${JSON.stringify(dlc)}).then(console.log);`;
  const run = spawnSync(process.execPath, ['-e', script], { cwd: ROOT, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(run.stdout.trim().split('\n'), ['ERR_DLC_CHECKSUM_NO_SEA', expected]);
});
