'use strict';

// Benchmark inputs: random files in the temporary folder, kept between runs
// and read once so that they start in the page cache.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const KiB = 1024;
const MiB = 1 << 20;
const GiB = 1 << 30;

let block;

// `name` may hold a folder (made when missing). `warm`: read it into the
// page cache.
function makeFile(name, size, { warm = true } = {}) {
  const file = path.join(os.tmpdir(), name);
  if (!fs.existsSync(file) || fs.statSync(file).size !== size) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    block ??= crypto.randomBytes(MiB);
    const fd = fs.openSync(file, 'w');
    for (let written = 0; written < size; written += MiB) {
      fs.writeSync(fd, block, 0, Math.min(MiB, size - written));
    }
    fs.closeSync(fd);
  }
  if (warm) warmUp([file]);
  return file;
}

// Reads files whole into the page cache, a piece at a time.
function warmUp(files) {
  const buffer = Buffer.allocUnsafe(4 * MiB);
  for (const file of files) {
    const fd = fs.openSync(file, 'r');
    while (fs.readSync(fd, buffer, 0, buffer.length, null) > 0);
    fs.closeSync(fd);
  }
}

module.exports = { makeFile, warmUp, KiB, MiB, GiB };
