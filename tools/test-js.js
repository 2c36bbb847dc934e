'use strict';

// npm run test:js: the JavaScript suite, the longest test files first (see
// test-files.js), one file more at once than the machine has cores: the
// files wait on their children, timers and disks for part of their time,
// which the extra file fills (node 26's run on two cores: 135 s with two at
// once, 120 s with three, the mean of two runs each; node --test's default
// leaves a core idle). `node --test` would sort the files by name: the
// runner's run() keeps the order given.
//
//   node tools/test-js.js [--reporter spec|tap] [--concurrency N]
//                         [--except NAME]... [FILE...]
// FILEs run those files, in that order. Exits 1 when a test fails.
const os = require('node:os');
const path = require('node:path');
const { run } = require('node:test');
const reporters = require('node:test/reporters');
const { parseArgs } = require('node:util');
const { testFiles } = require('./test-files.js');

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    reporter: { type: 'string', default: process.stdout.isTTY ? 'spec' : 'tap' },
    concurrency: { type: 'string', default: String((os.availableParallelism?.() ?? os.cpus().length) + 1) },
    except: { type: 'string', multiple: true, default: [] },
  },
});
const files = positionals.length > 0 ? positionals.map((file) => path.resolve(file)) : testFiles({ except: values.except });
const reporter = reporters[values.reporter];
if (reporter === undefined) throw new Error(`no reporter named ${values.reporter}`);

const stream = run({ files, concurrency: Number(values.concurrency) });
stream.on('test:fail', ({ todo }) => {
  if (todo === undefined || todo === false) process.exitCode = 1;
});
// The spec reporter is a class, the others are generator functions.
const isClass = /^class\b/.test(Function.prototype.toString.call(reporter));
stream.compose(isClass ? new reporter() : reporter).pipe(process.stdout);
