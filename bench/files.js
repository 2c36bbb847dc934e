'use strict';

// Benchmark inputs: random files in the temporary folder, kept between runs
// and read once so that they start in the page cache.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MiB = 1 << 20;

function makeFile(name, size) {
  const file = path.join(os.tmpdir(), name);
  if (!fs.existsSync(file) || fs.statSync(file).size !== size) {
    const block = crypto.randomBytes(MiB);
    const fd = fs.openSync(file, 'w');
    for (let written = 0; written < size; written += MiB) fs.writeSync(fd, block);
    fs.closeSync(fd);
  }
  fs.readFileSync(file, { encoding: null, flag: 'r' }).length; // into the page cache
  return file;
}

module.exports = { makeFile, MiB };
