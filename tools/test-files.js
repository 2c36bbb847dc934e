'use strict';

// The JavaScript suite's test files in the order to start them: the longest
// first, then the rest by name. Test files run a few at once; a long file
// started last would run alone at the end while the other cores idle.
const fs = require('node:fs');
const path = require('node:path');

// The files that take longest, longest first (measured on two cores, on
// linux-x64 and under qemu and wine: the same files head each list).
const LONGEST = ['package', 'salt', 'fuzz', 'cache', 'memory', 'cli-terminal', 'cli-scan', 'checksum-options', 'cli'];

// Absolute paths; `except` names files to leave out ('salt' for
// test/salt.test.js).
function testFiles({ except = [] } = {}) {
  const dir = path.join(__dirname, '..', 'test');
  const names = fs
    .readdirSync(dir)
    .filter((file) => file.endsWith('.test.js'))
    .map((file) => file.slice(0, -'.test.js'.length))
    .filter((name) => !except.includes(name));
  const rank = (name) => (LONGEST.includes(name) ? LONGEST.indexOf(name) : LONGEST.length);
  names.sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0));
  return names.map((name) => path.join(dir, `${name}.test.js`));
}

module.exports = { testFiles };
