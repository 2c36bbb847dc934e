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
