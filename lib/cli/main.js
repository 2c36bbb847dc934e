'use strict';

// The command line: reads the manifests, checksums every DLC in one batch
// of the multi-buffer engine (cancellable, with progress), prints the
// results in input order as they are ready, and ends cleanly on Ctrl-C,
// SIGTERM, a closed pipe and output that cannot be written.
const { setConcurrency } = require('../concurrency.js');
const { verdict, expectationOf, MANIFEST_KEYS } = require('../verdict.js');
const { DLC_PROPERTIES, forEachUnknownKey, isDlcProperty, judgeKey } = require('../unknown-keys.js');
const { HELP, USAGE_HINT, parseOptions } = require('./options.js');
const { readManifest, labelOf } = require('./manifest.js');
const { safeText, safeJson } = require('./escape.js');
const { ProgressLine, formatBytes } = require('./progress-line.js');
const { FileReadError, FileUnavailableError } = require('../errors.js');
const { version } = require('../../package.json');

const EXIT = { OK: 0, MISMATCH: 1, BAD_INPUT: 2, OUTPUT: 3, NO_BINARY: 4, SIGINT: 130, SIGTERM: 143 };
const PROGRESS_THRESHOLD = 64 * 1024 * 1024;

// A DLC entry's keys: each that nearly names a property the entry lacks is
// a warning naming both; with --strict, any unknown key makes the entry
// invalid (its Error, to be reported and kept as any invalid entry's).
function checkEntryKeys(entry, check, strict) {
  const known = check ? isManifestKey : isDlcProperty;
  let invalid;
  forEachUnknownKey(entry.dlc, known, (key) => {
    if (invalid) return;
    try {
      judgeKey(entry.dlc, key, {
        names: DLC_PROPERTIES,
        strict,
        found: (unknown, meant) =>
          process.stderr.write(`dlc-checksum: ${safeText(`${entry.label}: the key '${unknown}' is no DLC property and is ignored: did you mean '${meant}'?`)}\n`),
      });
    } catch (error) {
      invalid = error;
    }
  });
  return invalid;
}
const isManifestKey = (key) => isDlcProperty(key) || MANIFEST_KEYS.includes(key);

// Every DLC of every file, in input order, as { label, dlc }, { label, dlc,
// invalid } (refused by --strict) or { problem }.
async function collect(files, check, strict) {
  const items = [];
  for (const file of files) {
    let entries;
    try {
      entries = await readManifest(file);
    } catch (error) {
      // The whole file: no entry to keep a place for.
      items.push({ problem: `${labelOf(file)}: ${error.message}` });
      continue;
    }
    // A manifest cut short to nothing must not pass as verified.
    if (check && entries.length === 0) items.push({ problem: `${labelOf(file)}: no DLC to check: the manifest is empty` });
    for (const entry of entries) {
      if (entry.problem) {
        items.push({ problem: `${entry.label}: ${entry.problem}`, refusedEntry: true });
        continue;
      }
      const invalid = checkEntryKeys(entry, check, strict);
      if (invalid) {
        items.push({ ...entry, invalid });
        continue;
      }
      if (!check) {
        items.push(entry);
        continue;
      }
      const expectation = expectationOf(entry.dlc);
      if (expectation.problem !== undefined) items.push({ problem: `${entry.label}: ${expectation.problem}` });
      else items.push({ ...entry, expectation });
    }
  }
  return items;
}

// MISSING and why, the file's path included.
const missingText = (error) => `MISSING (${safeText(error.message)})`;

// A DLC file that opened but could not be read to its end (EIO, or it
// changed while read) failed, as coreutils' checkers count it: the DLC's
// failure, not bad input. Running out of descriptors or memory says nothing
// of the DLC, and stays a problem.
const isReadFailure = (error) => error instanceof FileReadError && error.syscall === 'read';
const readFailedText = (error) => `FAILED (${safeText(error.message)})`;

// FAILED and why: the checksums computed and expected, and the file.
function failedText(dlc, checksum, expectation) {
  const file = typeof dlc.absolute_path === 'string' && dlc.absolute_path !== '' ? `file '${dlc.absolute_path}'` : 'no file';
  if (expectation.unrecorded !== undefined) {
    return `FAILED (computed ${checksum}, none recorded: ${expectation.unrecorded}; ${file})`;
  }
  return `FAILED (computed ${checksum}, expected ${expectation.expected.toLowerCase()}; ${file})`;
}

// A manifest entry for a DLC that got no checksum (verdict.js): it keeps its
// place, so that the manifest never verifies clean without it. An entry
// that is no object is written as it was.
function unhashedEntry(value, error) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return value;
  const recorded = error.code === undefined ? { message: error.message } : { code: error.code, message: error.message };
  return { ...value, checksum: null, checksum_error: recorded };
}

// --json, one entry at a time: the text JSON.stringify(all, null, 2) would
// give, without ever holding it whole.
class JsonArrayWriter {
  #count = 0;

  constructor(out) {
    this.out = out;
  }

  add(value) {
    const text = `  ${JSON.stringify(value, null, 2).replace(/\n/g, '\n  ')}`;
    this.out(safeJson(`${this.#count === 0 ? '[\n' : ',\n'}${text}`), false);
    this.#count++;
  }

  end() {
    this.out(this.#count === 0 ? '[]' : '\n]');
  }
}

class Run {
  constructor(values) {
    this.values = values;
    this.controller = new AbortController();
    this.progress = null;
    this.counts = { ok: 0, failed: 0, missing: 0, problems: 0, reused: 0 };
    this.bytes = 0;
    this.started = process.hrtime.bigint();
    this.stdoutClosed = false;
    this.outputError = null;
    this.pending = [];
    this.json = values.json ? new JsonArrayWriter((text, newline) => this.out(text, newline)) : null;
  }

  // What the lines printed so far say.
  status() {
    if (this.outputError) return EXIT.OUTPUT;
    if (this.counts.problems > 0) return EXIT.BAD_INPUT;
    if (this.counts.failed > 0 || this.counts.missing > 0) return EXIT.MISMATCH;
    return EXIT.OK;
  }

  // Ends at once: checksums stop through their signal (and the add-on's exit
  // hook); nothing more is printed.
  end(status) {
    this.controller.abort();
    this.progress?.stop();
    process.exit(status);
  }

  // Output that cannot be written (a full disk, an I/O error) ends the run:
  // what follows could not be printed either.
  failedOutput(error) {
    this.stdoutClosed = true;
    this.outputError = error;
    process.stderr.write(`dlc-checksum: cannot write output: ${error.message}\n`);
    this.end(EXIT.OUTPUT);
  }

  // Lines that are ready together go out in one write: one system call per
  // line would cost more than the checksums of small DLCs. `newline`: end
  // the text with a line end. --status: nothing goes to standard output.
  out(text, newline = true) {
    if (this.stdoutClosed || this.values.status) return;
    this.pending.push(newline ? `${text}\n` : text);
    if (this.pending.length === 1) setImmediate(() => this.flush());
  }

  flush() {
    if (this.pending.length === 0 || this.stdoutClosed) return;
    this.progress?.clear();
    process.stdout.write(this.pending.join(''));
    this.pending = [];
  }

  problem(text) {
    this.flush();
    this.counts.problems++;
    this.warn(text);
  }

  // A line on standard error, between results.
  warn(text) {
    this.flush();
    this.progress?.clear();
    process.stderr.write(`dlc-checksum: ${safeText(text)}\n`);
  }

  // An item that could not be hashed at all. A DLC that --strict refused is
  // kept in a --json manifest as any invalid DLC is. An entry refused before
  // it was read keeps its place, with why, but none of its values, which
  // JSON.parse may have changed (a rounded number, U+FFFD for invalid UTF-8)
  // or nested too deep to write back.
  unhashable(item) {
    if (item.invalid) {
      this.problem(`${item.label}: ${item.invalid.message}`);
      if (this.json) this.json.add(unhashedEntry(item.dlc, item.invalid));
      return;
    }
    this.problem(item.problem);
    if (this.json && item.refusedEntry) this.json.add({ checksum: null, checksum_error: { message: item.problem } });
  }

  // Whether a progress line may be drawn at all.
  progressWanted() {
    const { values } = this;
    return !values.quiet && !values.status && !values['no-progress'] && !process.env.CI && process.stderr.isTTY;
  }

  // The batch's progress: the line appears once its DLC files, as the batch
  // has found them, add up to the threshold.
  updateProgress({ transferred, total, reused }) {
    this.bytes = transferred;
    this.counts.reused = reused;
    if (!this.progress && this.progressWanted() && total >= PROGRESS_THRESHOLD) {
      this.progress = new ProgressLine(process.stderr);
    }
    this.progress?.update(transferred, total);
  }

  // One result, printed or counted; `result` is the checksum or an Error:
  // a file that cannot be hashed (MISSING), or a problem (a file that could
  // not be read, descriptors that ran out, a bad entry). Names are read only
  // from DLCs that passed validation: they are strings.
  report(item, result) {
    if (this.values.check) {
      // verifyAll's verdict; a file that could not be read to its end is a
      // problem here (status 2), not a FAILED check.
      const { status, error, checksum } = verdict(result, item.expectation);
      if (error && status !== 'missing' && checksum === undefined && !isReadFailure(error)) {
        this.problem(`${item.label}: ${withHint(item.dlc, error.message)}`);
        return;
      }
      this.counts[status]++;
      // --quiet: only what is wrong; --status: nothing at all.
      if (status === 'ok' && this.values.quiet) return;
      const name = safeText(item.dlc.name);
      if (status === 'missing') this.out(`${name}: ${missingText(error)}`);
      else if (checksum === undefined) this.out(`${name}: ${readFailedText(error)}`);
      else if (status === 'failed') this.out(`${name}: ${safeText(failedText(item.dlc, checksum, item.expectation))}`);
      else this.out(`${name}: OK`);
    } else if (result instanceof Error) {
      if (isReadFailure(result)) {
        this.counts.failed++;
        this.warn(`${safeText(item.dlc.name)}: ${readFailedText(result)}`);
      } else if (!(result instanceof FileUnavailableError)) {
        this.problem(`${item.label}: ${withHint(item.dlc, result.message)}`);
      } else {
        this.counts.missing++;
        // No checksum without its file: the manifest says so, and a later
        // --check says MISSING.
        this.warn(`${safeText(item.dlc.name)}: ${missingText(result)}`);
      }
      if (this.json) this.json.add(unhashedEntry(item.dlc, result));
    } else if (this.json) {
      this.json.add({ ...item.dlc, checksum: result });
      this.counts.ok++;
    } else {
      this.counts.ok++;
      this.out(`${result}  ${safeText(item.dlc.name)}`);
    }
  }

  // Every DLC goes through one batch; results come back in input order as
  // they are ready, and the problems found in the manifests are reported in
  // their places among them.
  async run(items, watchSignals) {
    const hashed = [];
    for (const [i, item] of items.entries()) if (item.dlc !== undefined && !item.invalid) hashed.push(i);
    let printed = 0;
    const reportProblemsBefore = (end) => {
      for (; printed < end; printed++) this.unhashable(items[printed]);
    };
    let next = 0;
    const options = {
      signal: this.controller.signal,
      requireFile: this.values.check === true || !this.values['allow-missing'],
      onProgress: (progress) => this.updateProgress(progress),
      cache: this.values.cache,
      maxOpenFiles: this.values['max-open'],
      priority: this.values.background ? 'background' : undefined,
    };
    // Loaded by main(): --help, --version and usage errors need no native binary.
    const { runBatch } = require('../batch.js');
    await runBatch(hashed.map((i) => items[i].dlc), options, {
      // Checked here, by entry (checkEntryKeys).
      checkKeys: false,
      onReady: (results) => {
        for (const result of results) {
          const at = hashed[next++];
          reportProblemsBefore(at);
          this.report(items[at], result);
          printed = at + 1;
        }
      },
      keepInvalid: true,
      // One line, as any other problem with what the command line was given,
      // but no error: the DLCs were hashed all the same.
      onCacheWarning: (kind, message) => {
        this.flush();
        this.progress?.clear();
        process.stderr.write(`dlc-checksum: ${safeText(message)}\n`);
      },
      // The batch's DLCs are read and copied: from here on the JavaScript
      // thread is free to answer signals, and it answers them before any
      // DLC file is opened.
      onStart: watchSignals,
    });
    reportProblemsBefore(items.length);
    this.progress?.stop();
    this.json?.end();
    this.flush();
    // A closed pipe or a failed write shows in the callback of the last
    // write: the run then ends without a summary.
    await new Promise((resolve) => process.stdout.write('', () => resolve()));
    if (this.stdoutClosed) return this.status();
    // Nothing to sum up when no DLC could even be read: the errors say it all.
    const fatal = hashed.length === 0 && this.counts.problems > 0;
    if (!this.values.quiet && !this.values.status && !fatal) process.stderr.write(`dlc-checksum: ${this.summary()}\n`);
    return this.status();
  }

  summary() {
    const { ok, failed, missing, problems, reused } = this.counts;
    const seconds = Number(process.hrtime.bigint() - this.started) / 1e9;
    const errors = problems > 0 ? `, ${problems} ${problems === 1 ? 'error' : 'errors'}` : '';
    const counted = this.values.check
      ? `${ok + failed + missing} checked: ${ok} OK, ${failed} FAILED, ${missing} MISSING${errors}`
      : `${ok} ${ok === 1 ? 'checksum' : 'checksums'}${failed > 0 ? `, ${failed} FAILED` : ''}${missing > 0 ? `, ${missing} MISSING` : ''}${errors}`;
    const cached = this.values.cache === undefined ? '' : `, ${reused} from the cache`;
    return `${counted}${cached}; ${formatBytes(this.bytes)} of DLC files in ${seconds.toFixed(2)} s`;
  }
}

// What the command line can add to the add-on's fixed message for a
// mistyped affects_checksum, whose ":string" is kept as callers match it.
function withHint(dlc, message) {
  if (!message.startsWith('Missing [affects_checksum:string]') || dlc === null || typeof dlc !== 'object') return message;
  const value = dlc.affects_checksum;
  const given = value === undefined ? 'it is absent' : `not ${typeof value === 'string' ? `the string ${JSON.stringify(value)}` : JSON.stringify(value)}`;
  return `${message} (it must be a boolean, true or false; ${given})`;
}

// Help and version: a closed pipe ends them quietly.
function print(text) {
  return new Promise((resolve) => {
    process.stdout.on('error', () => resolve(EXIT.OK));
    process.stdout.write(text, () => resolve(EXIT.OK));
  });
}

async function main(argv) {
  process.stderr.on('error', () => {});
  const { values, files, error } = parseOptions(argv);
  if (error) {
    process.stderr.write(`dlc-checksum: ${error}\n${USAGE_HINT}\n`);
    return EXIT.BAD_INPUT;
  }
  if (values.help) return print(HELP);
  if (values.version) return print(`${version}\n`);
  // As git -C and tar -C: every relative path from here on.
  if (values.directory !== undefined) process.chdir(values.directory);
  if (values.jobs !== undefined) setConcurrency(values.jobs);

  // Without a native binary nothing can be hashed: one line says what to do.
  try {
    require('../batch.js');
  } catch (error) {
    if (!['ERR_DLC_CHECKSUM_NO_BINARY', 'ERR_DLC_CHECKSUM_NO_LOADER', 'ERR_DLC_CHECKSUM_BUNDLED'].includes(error.code)) throw error;
    process.stderr.write(`dlc-checksum: ${error.message}\n`);
    return EXIT.NO_BINARY;
  }
  const run = new Run(values);
  // A closed pipe (| head) ends the run quietly, with the status of what
  // was printed; any other write error ends it with its own status.
  process.stdout.on('error', (e) => {
    if (e.code !== 'EPIPE') {
      run.failedOutput(e);
      return;
    }
    run.stdoutClosed = true;
    run.end(run.status());
  });
  // Until the manifests are read and the batch holds its DLCs, the work is
  // synchronous and a handler could not run: Ctrl-C and SIGTERM keep their
  // default action, which ends the process at once.
  const watchSignals = () => {
    process.once('SIGINT', () => run.end(EXIT.SIGINT));
    process.once('SIGTERM', () => run.end(EXIT.SIGTERM));
  };
  return run.run(await collect(files, values.check, values.strict), watchSignals);
}

module.exports = { main, EXIT };
