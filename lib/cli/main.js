'use strict';

// The command line: reads the manifests, checksums every DLC in one batch
// of the multi-buffer engine (cancellable, with progress), prints the
// results in input order as they are ready, and ends cleanly on Ctrl-C,
// SIGTERM and a closed pipe.
const fs = require('node:fs');
const path = require('node:path');
const { setConcurrency } = require('../concurrency.js');
const { runBatch } = require('../batch.js');
const { HELP, parseOptions } = require('./options.js');
const { readManifest, labelOf } = require('./manifest.js');
const { safeText, safeJson } = require('./escape.js');
const { ProgressLine, formatBytes } = require('./progress.js');
const { version } = require('../../package.json');

const EXIT = { OK: 0, MISMATCH: 1, BAD_INPUT: 2, SIGINT: 130, SIGTERM: 143 };
const PROGRESS_THRESHOLD = 64 * 1024 * 1024;
const UNAVAILABLE = new Set(['ENOENT', 'EACCES', 'EPERM', 'ELOOP', 'EISDIR', 'ENOTDIR', 'ENAMETOOLONG', 'EFTYPE']);

// Every DLC of every file, in input order, as { label, dlc } or { problem }.
async function collect(files, check) {
  const items = [];
  for (const file of files) {
    let entries;
    try {
      entries = await readManifest(file);
    } catch (error) {
      items.push({ problem: `${labelOf(file)}: ${error.message}` });
      continue;
    }
    for (const entry of entries) {
      if (entry.problem) items.push({ problem: `${entry.label}: ${entry.problem}` });
      else if (check && typeof entry.dlc?.checksum !== 'string') {
        items.push({ problem: `${entry.label}: Missing [checksum:string] property in manifest entry` });
      } else items.push(entry);
    }
  }
  return items;
}

// The size of each DLC's file, where it is a regular file: the progress
// line's total.
function fileSize(dlc) {
  const file = dlc?.absolute_path;
  if (typeof file !== 'string' || file === '' || file.includes('\0')) return 0;
  try {
    const stat = fs.statSync(path.resolve(file));
    return stat.isFile() ? stat.size : 0;
  } catch {
    return 0;
  }
}

class Run {
  constructor(values) {
    this.values = values;
    this.controller = new AbortController();
    this.progress = null;
    this.counts = { ok: 0, failed: 0, missing: 0, problems: 0 };
    this.bytes = 0;
    this.started = process.hrtime.bigint();
    this.stdoutClosed = false;
    this.pending = [];
    this.manifest = [];
  }

  // What the lines printed so far say.
  status() {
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

  // Lines that are ready together go out in one write: one system call per
  // line would cost more than the checksums of small DLCs.
  out(line) {
    if (this.stdoutClosed) return;
    this.pending.push(line);
    if (this.pending.length === 1) setImmediate(() => this.flush());
  }

  flush() {
    if (this.pending.length === 0 || this.stdoutClosed) return;
    this.progress?.clear();
    process.stdout.write(`${this.pending.join('\n')}\n`);
    this.pending = [];
  }

  problem(text) {
    this.flush();
    this.counts.problems++;
    this.progress?.clear();
    process.stderr.write(`dlc-checksum: ${safeText(text)}\n`);
  }

  // The progress line, where it may be drawn: each DLC file is looked at
  // only then.
  startProgress(items) {
    const { values } = this;
    const wanted = !values.quiet && !values['no-progress'] && !process.env.CI && process.stderr.isTTY;
    if (!wanted) return;
    const total = items.reduce((sum, item) => sum + (item.dlc === undefined ? 0 : fileSize(item.dlc)), 0);
    if (total >= PROGRESS_THRESHOLD) this.progress = new ProgressLine(process.stderr, total);
  }

  // One result, printed or counted; `result` is the checksum or an Error.
  report(item, result) {
    const name = safeText(item.dlc?.name);
    if (result instanceof Error) {
      if (this.values.check && UNAVAILABLE.has(result.code)) {
        this.counts.missing++;
        this.out(`${name}: MISSING (${safeText(result.message.replace(/, open '.*'$/s, ''))})`);
      } else {
        this.problem(`${item.label}: ${result.message}`);
      }
    } else if (this.values.json) {
      this.manifest.push({ ...item.dlc, checksum: result });
      this.counts.ok++;
    } else if (this.values.check) {
      const ok = result === item.dlc.checksum.toLowerCase();
      this.counts[ok ? 'ok' : 'failed']++;
      this.out(`${name}: ${ok ? 'OK' : 'FAILED'}`);
    } else {
      this.counts.ok++;
      this.out(`${result}  ${name}`);
    }
  }

  // Every DLC goes through one batch; results come back in input order as
  // they are ready, and the problems found in the manifests are reported in
  // their places among them.
  async run(items) {
    this.startProgress(items);
    const hashed = [];
    for (const [i, item] of items.entries()) if (item.dlc !== undefined) hashed.push(i);
    let printed = 0;
    const reportProblemsBefore = (end) => {
      for (; printed < end; printed++) this.problem(items[printed].problem);
    };
    let next = 0;
    const options = {
      signal: this.controller.signal,
      requireFile: this.values.check === true,
      onProgress: ({ transferred }) => {
        this.bytes = transferred;
        this.progress?.update(0, transferred);
      },
    };
    await runBatch(
      hashed.map((i) => items[i].dlc),
      options,
      (results) => {
        for (const result of results) {
          const at = hashed[next++];
          reportProblemsBefore(at);
          this.report(items[at], result);
          printed = at + 1;
        }
      },
      true,
    );
    reportProblemsBefore(items.length);
    this.progress?.stop();
    if (this.values.json) this.out(safeJson(JSON.stringify(this.manifest, null, 2)));
    this.flush();
    // A closed pipe shows in the callback of the last write: the run then
    // ends quietly, without a summary.
    await new Promise((resolve) => process.stdout.write('', () => resolve()));
    if (this.stdoutClosed) return this.status();
    if (!this.values.quiet && !this.values.json) process.stderr.write(`dlc-checksum: ${this.summary()}\n`);
    return this.status();
  }

  summary() {
    const { ok, failed, missing, problems } = this.counts;
    const seconds = Number(process.hrtime.bigint() - this.started) / 1e9;
    const errors = problems > 0 ? `, ${problems} ${problems === 1 ? 'error' : 'errors'}` : '';
    const counted = this.values.check
      ? `${ok + failed + missing} checked: ${ok} OK, ${failed} FAILED, ${missing} MISSING${errors}`
      : `${ok} ${ok === 1 ? 'checksum' : 'checksums'}${errors}`;
    return `${counted}; ${formatBytes(this.bytes)} of DLC files in ${seconds.toFixed(2)} s`;
  }
}

async function main(argv) {
  const { values, files, error } = parseOptions(argv);
  if (error) {
    process.stderr.write(`dlc-checksum: ${error}\n\n${HELP}`);
    return EXIT.BAD_INPUT;
  }
  if (values.help) {
    process.stdout.write(HELP);
    return EXIT.OK;
  }
  if (values.version) {
    process.stdout.write(`${version}\n`);
    return EXIT.OK;
  }
  if (values.jobs !== undefined) setConcurrency(values.jobs);

  const run = new Run(values);
  process.once('SIGINT', () => run.end(EXIT.SIGINT));
  process.once('SIGTERM', () => run.end(EXIT.SIGTERM));
  // A closed pipe (| head) ends the run quietly, with the status of what
  // was printed.
  process.stdout.on('error', (e) => {
    run.stdoutClosed = true;
    run.end(e.code === 'EPIPE' ? run.status() : EXIT.BAD_INPUT);
  });
  process.stderr.on('error', () => {});

  return run.run(await collect(files, values.check));
}

module.exports = { main, EXIT };
