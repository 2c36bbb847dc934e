#!/usr/bin/env node
'use strict';

// Command-line checksums of DLC descriptions in JSON files, and checks of
// manifests made with --json.
const fs = require('node:fs');
const { parseArgs } = require('node:util');
const { checksum } = require('../promises.js');
const { version } = require('../package.json');

const HELP = `Usage: dlc-checksum [--json] FILE.json...
       dlc-checksum --check MANIFEST.json...

Computes the checksum of every DLC object in the files. A file holds one DLC
object or an array of them; "-" reads standard input.

  (default)   print one line per DLC: <checksum>  <name>
  --json      print the DLC objects as a JSON array, each with a "checksum"
              property added (a manifest)
  --check     recompute every DLC of the manifests and print <name>: OK or
              <name>: FAILED, then a summary on standard error
  --help      print this help
  --version   print the version

A relative absolute_path is resolved against the current directory, as the
add-on does, not against the JSON file's folder.

Exit status: 0 all is well, 1 a check failed, 2 bad input (an unreadable
JSON file, invalid JSON, a DLC object that fails validation, a DLC file that
opens but cannot be read). The other DLCs are still processed.
`;

const EXIT_OK = 0;
const EXIT_MISMATCH = 1;
const EXIT_BAD_INPUT = 2;

const labelOf = (file) => (file === '-' ? '<stdin>' : file);

function readInput(file) {
  const text = fs.readFileSync(file === '-' ? 0 : file, 'utf8');
  const parsed = JSON.parse(text);
  const label = labelOf(file);
  return Array.isArray(parsed) ? parsed.map((dlc, i) => [`${label}[${i}]`, dlc]) : [[label, parsed]];
}

// Every DLC of every file, in input order, with a label for messages.
function collect(files, problems) {
  const entries = [];
  for (const file of files) {
    try {
      for (const [label, dlc] of readInput(file)) entries.push({ label, dlc });
    } catch (error) {
      problems.push(`${labelOf(file)}: ${error.message}`);
    }
  }
  return entries;
}

// The entries whose checksum could be computed, in order; the others become
// problems.
async function computeAll(entries, problems) {
  const results = await Promise.allSettled(entries.map(({ dlc }) => checksum(dlc)));
  const computed = [];
  results.forEach((result, i) => {
    const { label, dlc } = entries[i];
    if (result.status === 'fulfilled') computed.push({ dlc, checksum: result.value });
    else problems.push(`${label}: ${result.reason.message}`);
  });
  return computed;
}

async function main(argv) {
  let options;
  try {
    options = parseArgs({
      args: argv,
      allowPositionals: true,
      options: {
        json: { type: 'boolean' },
        check: { type: 'boolean' },
        help: { type: 'boolean', short: 'h' },
        version: { type: 'boolean', short: 'v' },
      },
    });
  } catch (error) {
    process.stderr.write(`dlc-checksum: ${error.message}\n\n${HELP}`);
    return EXIT_BAD_INPUT;
  }
  const { values, positionals: files } = options;
  if (values.help) {
    process.stdout.write(HELP);
    return EXIT_OK;
  }
  if (values.version) {
    process.stdout.write(`${version}\n`);
    return EXIT_OK;
  }
  if (files.length === 0 || (values.json && values.check)) {
    process.stderr.write(HELP);
    return EXIT_BAD_INPUT;
  }

  const problems = [];
  let entries = collect(files, problems);
  if (values.check) {
    entries = entries.filter(({ label, dlc }) => {
      if (typeof dlc?.checksum === 'string') return true;
      problems.push(`${label}: Missing [checksum:string] property in manifest entry`);
      return false;
    });
  }
  const results = await computeAll(entries, problems);

  let status = EXIT_OK;
  if (values.json) {
    const manifest = results.map((r) => ({ ...r.dlc, checksum: r.checksum }));
    process.stdout.write(`${JSON.stringify(manifest, null, 2)}\n`);
  } else if (values.check) {
    let failed = 0;
    for (const r of results) {
      const ok = r.checksum === r.dlc.checksum.toLowerCase();
      if (!ok) failed++;
      process.stdout.write(`${r.dlc.name}: ${ok ? 'OK' : 'FAILED'}\n`);
    }
    process.stderr.write(`dlc-checksum: ${results.length} checked, ${failed} FAILED\n`);
    if (failed > 0) status = EXIT_MISMATCH;
  } else {
    for (const r of results) {
      process.stdout.write(`${r.checksum}  ${r.dlc.name}\n`);
    }
  }

  for (const problem of problems) process.stderr.write(`dlc-checksum: ${problem}\n`);
  return problems.length > 0 ? EXIT_BAD_INPUT : status;
}

main(process.argv.slice(2)).then((status) => {
  process.exitCode = status;
});
