'use strict';

// The salt compiled in at build time from DLC_CHECKSUM_SALT.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { MINIMAL, SKIP, oracle, tempDir } = require('./helpers');
const { nodeGyp, nodeGypScript } = require('./build');

const skip = SKIP.noNodeGyp || (nodeGypScript() ? false : "npm's node-gyp not found");

test('a build with another salt gives that salt\'s checksums', { skip }, async () => {
  const salt = `A"b$c\`d\\e#f%g h!';`; // quoting hazards for make and the shell
  assert.equal(salt.length, 18);
  const dir = tempDir();
  const build = nodeGyp(dir, 'rebuild', { DLC_CHECKSUM_SALT: salt });
  assert.equal(build.status, 0, build.stdout + build.stderr);
  assert.ok(!(build.stdout + build.stderr).includes(salt), 'the salt must not be printed');

  const { DLCChecksum } = require(path.join(dir, 'build', 'Release', 'DLCChecksum.node'));
  const checksum = await new Promise((resolve) => DLCChecksum(MINIMAL, resolve));
  assert.equal(checksum, oracle(MINIMAL, { salt }));
  assert.notEqual(checksum, oracle(MINIMAL));
});

const invalidSalts = [
  ['too short', 'seventeen-chars!!'],
  ['too long', 'nineteen-characters'],
  ['not printable ASCII', 'salt-with-\u00e9-accent'],
  ['a control character', 'salt\twith-a-tab-12'],
];

for (const [what, salt] of invalidSalts) {
  test(`a salt that is ${what} fails the build with a clear message`, { skip }, () => {
    const build = nodeGyp(tempDir(), 'configure', { DLC_CHECKSUM_SALT: salt });
    const output = build.stdout + build.stderr;
    assert.notEqual(build.status, 0);
    assert.match(output, /DLC_CHECKSUM_SALT must be exactly 18 printable ASCII characters/);
    assert.ok(!output.includes(salt), 'the salt must not be printed');
  });
}

// `npm rebuild dlc-checksum` with a bad salt, or a build that fails: the
// package's own first line says why, and the binary built before stays,
// byte for byte, named by its salt's fingerprint (the smallest DLC's
// checksum), or said to be unknown when it does not load. (tools/install.js,
// as npm runs it, in a copy of the package with a binary of its own.)
test('a rebuild that fails keeps the binary that was there', { skip: SKIP.noNodeGyp || (nodeGypScript() ? false : "npm's node-gyp not found") }, () => {
  const fs = require('node:fs');
  const { spawnSync } = require('node:child_process');
  const { ROOT } = require('./helpers');
  const copy = tempDir();
  for (const entry of ['binding.gyp', 'engine.gypi', 'src', 'tools', 'package.json']) {
    fs.cpSync(path.join(ROOT, entry), path.join(copy, entry), { recursive: true });
  }
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(copy, 'node_modules'));
  const binary = path.join(copy, 'build', 'Release', 'DLCChecksum.node');
  fs.mkdirSync(path.dirname(binary), { recursive: true });
  fs.copyFileSync(path.join(ROOT, 'build', 'Release', 'DLCChecksum.node'), binary);
  const before = fs.readFileSync(binary);
  const fingerprint = oracle({ name: '', vesk_id: '', affects_checksum: false });
  // npm puts its node-gyp on the path of its scripts.
  const bin = tempDir();
  fs.writeFileSync(path.join(bin, 'node-gyp'), `#!/bin/sh\nexec "${process.execPath}" "${nodeGypScript()}" "$@"\n`, { mode: 0o755 });
  const install = (env) => spawnSync(process.execPath, [path.join(copy, 'tools', 'install.js')], {
    cwd: copy, encoding: 'utf8', timeout: 300_000,
    env: { ...process.env, PATH: `${bin}${path.delimiter}${process.env.PATH}`, npm_config_build_from_source: 'true', ...env },
  });
  const bad = install({ DLC_CHECKSUM_SALT: 'short' });
  assert.equal(bad.status, 1);
  assert.equal(bad.stderr.split('\n')[0], 'dlc-checksum: DLC_CHECKSUM_SALT must be exactly 18 printable ASCII characters (found 5 characters); unset it to use the built-in salt.');
  assert.ok(bad.stderr.includes(`nothing was built; the binary built before is kept, with the salt it was built with: the smallest DLC checksums to ${fingerprint} with it (see "The salt" in the README).`), bad.stderr);
  assert.deepEqual(fs.readFileSync(binary), before);
  // A build that fails, with a good salt: node-gyp removes the build folder
  // first; the binary comes back. This one does not load.
  fs.writeFileSync(binary, 'the binary built before');
  fs.appendFileSync(path.join(copy, 'src', 'addon', 'addon.cc'), '\nthis does not compile\n');
  const broken = install({ DLC_CHECKSUM_SALT: 'exactly18printable' });
  assert.notEqual(broken.status, 0);
  assert.match(broken.stderr, /dlc-checksum: the build failed; the binary built before is kept, with the salt it was built with \(which could not be told: it does not load here\)\.\n$/);
  assert.equal(fs.readFileSync(binary, 'utf8'), 'the binary built before');
});
