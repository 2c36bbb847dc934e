'use strict';

// The installs the scaling benchmark measures, each in a folder of its own
// under the temporary folder, made once and kept between runs.
const path = require('node:path');
const { makeFile, KiB, MiB, GiB } = require('./files.js');
const { filelessDlcs } = require('./fileless.js');

// `count` sizes from `low` to `high`, spread evenly on a log scale (to KiB).
function logSpread(count, low, high) {
  return Array.from({ length: count }, (_, i) => {
    const size = low * (high / low) ** (count === 1 ? 0 : i / (count - 1));
    return Math.round(size / KiB) * KiB;
  });
}

const SHAPES = {
  '64x64MiB': { title: '64 x 64 MiB', sizes: () => Array(64).fill(64 * MiB) },
  '8x1GiB': { title: '8 x 1 GiB', sizes: () => Array(8).fill(GiB) },
  // A few files of 1-2 GiB, tens of 20-500 MiB, hundreds of 64 KiB-4 MiB.
  install: {
    title: 'an install: 3 x 1-2 GiB, 24 x 20-500 MiB, 300 x 64 KiB-4 MiB',
    sizes: () => [...logSpread(3, GiB, 2 * GiB), ...logSpread(24, 20 * MiB, 500 * MiB), ...logSpread(300, 64 * KiB, 4 * MiB)],
  },
  '20000x16KiB': { title: '20,000 x 16 KiB', sizes: () => Array(20000).fill(16 * KiB) },
  '100000-fileless': { title: '100,000 DLCs without a file', fileless: 100000 },
};

// The DLC objects of a shape and the files they name (none for fileless).
// `warm`: read the files into the page cache.
function makeShape(name, { warm = true } = {}) {
  const shape = SHAPES[name];
  if (!shape) throw new Error(`no shape ${name}: ${Object.keys(SHAPES).join(', ')}`);
  if (shape.fileless) {
    const dlcs = filelessDlcs(shape.fileless);
    return { name, title: shape.title, dlcs, files: [], bytes: 0 };
  }
  const sizes = shape.sizes();
  const files = sizes.map((size, i) => makeFile(path.join(`dlc-bench-${name}`, `${i}.bin`), size, { warm }));
  const dlcs = files.map((file, i) => ({ name: `pack ${i}`, vesk_id: `v${i}`, affects_checksum: true, absolute_path: file }));
  return { name, title: shape.title, dlcs, files, bytes: sizes.reduce((a, b) => a + b, 0) };
}

module.exports = { SHAPES, makeShape };
