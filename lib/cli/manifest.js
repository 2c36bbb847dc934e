'use strict';

// Reading the JSON files the command line is given: at most MAX_INPUT bytes
// each (standard input too), a leading byte-order mark skipped, and every
// DLC checked by the scanner before its checksum is computed.
const fs = require('node:fs');
const { scanManifest } = require('./scan.js');

const MAX_INPUT = 256 * 1024 * 1024;
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

const labelOf = (file) => (file === '-' ? '<stdin>' : file);

// Reads the whole stream, or fails once it passes the cap, so that a file
// such as /dev/zero ends in an error rather than in exhausted memory.
function readCapped(file) {
  return new Promise((resolve, reject) => {
    const stream = file === '-' ? process.stdin : fs.createReadStream(file);
    const chunks = [];
    let size = 0;
    stream.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_INPUT) {
        if (stream !== process.stdin) stream.destroy();
        else stream.pause();
        reject(new Error(`larger than ${MAX_INPUT / 1024 / 1024} MiB, the most a manifest may be`));
        return;
      }
      chunks.push(chunk);
    });
    stream.on('error', reject);
    stream.on('end', () => resolve(Buffer.concat(chunks, size)));
  });
}

// Every DLC of one file, in order: { label, dlc } or, for an entry refused
// before it is read, { label, problem }. Throws for a file that cannot be
// used at all.
async function readManifest(file) {
  const bytes = await readCapped(file);
  // Offsets in messages count from the file's first byte, a skipped
  // byte-order mark included.
  const start = bytes.subarray(0, 3).equals(BOM) ? 3 : 0;
  const { elementProblems, documentProblem, topLevelArray } = scanManifest(bytes, start);
  const parsed = JSON.parse(bytes.toString('utf8', start));
  const label = labelOf(file);
  if (!topLevelArray || !Array.isArray(parsed)) {
    return [documentProblem ? { label, problem: documentProblem } : { label, dlc: parsed }];
  }
  return parsed.map((dlc, i) => {
    const problem = elementProblems.get(i);
    return problem ? { label: `${label}[${i}]`, problem } : { label: `${label}[${i}]`, dlc };
  });
}

module.exports = { readManifest, labelOf, MAX_INPUT };
