'use strict';

const fs = require('node:fs');
const { parseArgs } = require('node:util');
const { MAX_INPUT } = require('./manifest.js');
const { MAX_DEPTH } = require('./scan.js');
const { DEFAULT_MAX_OPEN_FILES, MAX_OPEN_FILES } = require('../limits.js');

const HELP = `Usage: dlc-checksum [options] FILE.json...
       dlc-checksum --check [options] MANIFEST.json...

Computes the checksum of every DLC object in the files. A file holds one DLC
object or an array of them; "-" reads standard input.

  (default)      print one line per DLC: <checksum>  <name>
  --json         print the DLC objects as a JSON array, each with a
                 "checksum" property added (a manifest)
  -c, --check    recompute every DLC of the manifests and print <name>: OK,
                 <name>: FAILED (<computed>, <expected>, the file), or
                 <name>: MISSING (<reason>, with the path) when the DLC's
                 file cannot be hashed
  --allow-missing
                 in the default and --json modes, a DLC whose file cannot be
                 hashed gets the checksum of the DLC without its file (as the
                 add-on gives it) rather than being reported MISSING
  -j, --jobs N   how many threads hash (default: the thread pool's size less
                 one); each keeps several DLC files in flight, in the lanes
                 of its MD5 kernel; output stays in input order
  --max-open N   read at most N DLC files at once (default: ${DEFAULT_MAX_OPEN_FILES}); 1 reads
                 one file after another, as a spinning disk likes best
  --strict       an entry with a key that is no DLC property (nor, with
                 --check, a manifest's) is bad input; without it, a key that
                 nearly names a property the entry lacks is a warning
  --background   give way to everything else on the machine: the lowest CPU
                 and I/O priorities, at full speed when nothing else runs
  --cache FILE   answer DLCs whose files have not changed from the
                 verification cache FILE, and store the others there
  -C, --directory DIR
                 resolve every relative path against DIR, as git -C and
                 tar -C do: the files given, --cache's, and the
                 absolute_paths in the files
  --no-progress  no progress line (shown on a terminal for 64 MiB or more of
                 DLC files, unless CI is set)
  -q, --quiet    no progress line and no summary; with --check, no OK lines
                 either: only what is wrong
      --status   with --check, print nothing on standard output: the exit
                 status says it all (bad input still goes to standard error)
  -h, --help     print this help
  -v, --version  print the version

A relative absolute_path is resolved against the current directory (DIR with
-C), as the add-on does, not against the JSON file's folder. Control characters and
backslashes in names are printed as escapes (\\n, \\u001b, \\\\).

Input: at most ${MAX_INPUT / 1024 / 1024} MiB a file; a leading byte-order mark is skipped. A DLC
with invalid UTF-8, a number JavaScript cannot hold exactly (any integer
beyond 2^53 - 1 included: write it as a string), or nesting deeper than
${MAX_DEPTH} levels (the DLC object itself counting as one) is refused.

Exit status: 0 all is well, 1 a check FAILED, a DLC file is MISSING or it
opens but cannot be read (FAILED), 2 bad input (an unreadable or refused
JSON file, invalid JSON, a DLC object that fails validation, a malformed
checksum or an empty manifest in --check; the other DLCs are still
processed), 3
output cannot be written (a full disk, an I/O error), 4 no native binary
for this platform (npm rebuild dlc-checksum builds one), 130 interrupted
(Ctrl-C), 143 terminated (SIGTERM). When standard output is closed early
(| head), the exit status says what was printed until then.
`;

const OPTIONS = {
  json: { type: 'boolean' },
  check: { type: 'boolean', short: 'c' },
  jobs: { type: 'string', short: 'j' },
  'max-open': { type: 'string' },
  cache: { type: 'string' },
  background: { type: 'boolean' },
  directory: { type: 'string', short: 'C' },
  'no-progress': { type: 'boolean' },
  'allow-missing': { type: 'boolean' },
  strict: { type: 'boolean' },
  quiet: { type: 'boolean', short: 'q' },
  status: { type: 'boolean' },
  help: { type: 'boolean', short: 'h' },
  version: { type: 'boolean', short: 'v' },
};

// Edits (insertions, deletions, substitutions) from `a` to `b`.
function distance(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, k) => k);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let k = 1; k <= b.length; k++) {
      next[k] = Math.min(row[k] + 1, next[k - 1] + 1, row[k - 1] + (a[i - 1] === b[k - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}

// The option a mistyped one most likely meant: the one it begins, else the
// nearest within two edits.
function nearestOption(typed) {
  const name = typed.replace(/^-+/, '').replace(/=.*$/s, '');
  if (name === '') return undefined;
  const names = Object.keys(OPTIONS);
  const started = names.filter((option) => option.startsWith(name));
  if (started.length === 1) return `--${started[0]}`;
  let best;
  let bestDistance = 3;
  for (const option of names) {
    const d = distance(name, option);
    if (d < bestDistance) [best, bestDistance] = [option, d];
  }
  return best && `--${best}`;
}

// parseArgs' errors in the words of coreutils.
function usageError(error) {
  const quoted = /'([^']*)'/.exec(error.message)?.[1] ?? '';
  const option = quoted.replace(/ <value>$/, '').replace(/^-\w, /, '');
  if (error.code === 'ERR_PARSE_ARGS_UNKNOWN_OPTION') {
    const nearest = nearestOption(option);
    return `unrecognized option '${option}'${nearest ? `\nDid you mean '${nearest}'?` : ''}`;
  }
  if (/argument missing|ambiguous/.test(error.message)) return `option '${option}' requires an argument`;
  if (/does not take an argument/.test(error.message)) return `option '${option}' doesn't allow an argument`;
  return error.message.split('\n')[0];
}

// What follows a usage error, as coreutils says it.
const USAGE_HINT = "Try 'dlc-checksum --help' for more information.";

// Returns { values, files } or { error }.
function parseOptions(argv) {
  let parsed;
  try {
    parsed = parseArgs({ args: argv, allowPositionals: true, options: OPTIONS });
  } catch (error) {
    return { error: usageError(error) };
  }
  const { values, positionals: files } = parsed;
  for (const [name, most] of [['jobs', Number.MAX_SAFE_INTEGER], ['max-open', MAX_OPEN_FILES]]) {
    const text = values[name];
    if (text === undefined) continue;
    const number = Number(text);
    if (!/^\d+$/.test(text) || number < 1 || number > most) {
      return { error: `--${name} takes a whole number from 1${name === 'jobs' ? '' : ` to ${most}`}, not '${text}'` };
    }
    values[name] = number;
  }
  if (values.cache === '') return { error: '--cache takes a file' };
  // A slip from -c (--check) to -C takes the manifest for a folder: said
  // here, before anything is read.
  if (values.directory !== undefined) {
    let folder = false;
    try {
      folder = fs.statSync(values.directory).isDirectory();
    } catch {
      return { error: `-C: '${values.directory}' is no folder (it does not exist)` };
    }
    if (!folder) return { error: `-C: '${values.directory}' is no folder${values.directory.endsWith('.json') ? ' (to check a manifest: -c, --check)' : ''}` };
  }
  if (values.json && values.check) return { error: '--json and --check cannot be used together' };
  if (values.check && values['allow-missing']) return { error: '--allow-missing and --check cannot be used together' };
  // As coreutils' checkers say it.
  if (values.status && !values.check) return { error: 'the --status option is meaningful only when verifying checksums (--check)' };
  // Standard input can be read once: a second '-' would read nothing.
  if (files.filter((file) => file === '-').length > 1) return { error: "'-' (standard input) can be given only once" };
  if (!values.help && !values.version && files.length === 0) return { error: 'no file given' };
  return { values, files };
}

module.exports = { HELP, USAGE_HINT, parseOptions };
