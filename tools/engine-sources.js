'use strict';

// Prints the lists that engine.gypi, the one build description, holds under
// the given variable names, one item a line, for the shell scripts:
//   node tools/engine-sources.js engine_md5_sources kernel_avx2_flags
const fs = require('node:fs');
const path = require('node:path');

const text = fs.readFileSync(path.join(__dirname, '..', 'engine.gypi'), 'utf8');
// Whole-line comments out: the rest is JSON.
const { variables } = JSON.parse(text.replace(/^[ \t]*#.*$/gm, ''));
for (const name of process.argv.slice(2)) {
  if (!Array.isArray(variables[name])) {
    process.stderr.write(`engine.gypi has no list named ${name}\n`);
    process.exit(2);
  }
  for (const item of variables[name]) process.stdout.write(`${item}\n`);
}
