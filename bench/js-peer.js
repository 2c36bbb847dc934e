'use strict';

// The benchmarks' JavaScript peer, what a user would write without the
// add-on: node:crypto's MD5 over the DLC's head as the library reads it
// (lib/dlc-object.js, the JavaScript side's one writer of the head), the
// file's bytes from a read stream, and the salt as the source states it
// (tools/salt-source.js). A build with its own salt (DLC_CHECKSUM_SALT)
// makes other checksums: sameChecksums() stops a benchmark then, rather
// than let it compare work that differs.
const crypto = require('node:crypto');
const fs = require('node:fs');
const { readDlc } = require('../lib/dlc-object.js');
const { BUILT_IN_SALT } = require('../tools/salt-source.js');

const SALT = Buffer.from(`${BUILT_IN_SALT}\0`, 'latin1');

// MD5 fed the DLC's head, and the file it names ('' for none).
function headHashed(dlc) {
  const read = { head: '', pieces: undefined, absolutePath: '' };
  readDlc(dlc, read);
  const hash = crypto.createHash('md5');
  if (read.pieces === undefined) hash.update(read.head);
  else for (const piece of read.pieces) hash.update(piece);
  return { hash, file: read.absolutePath };
}

// The checksum of a DLC whose file is not read (none, or left out).
function jsChecksumSync(dlc) {
  const { hash } = headHashed(dlc);
  return hash.update(SALT).digest('hex');
}

// The checksum of any DLC, to callback(hex); a file that cannot be read
// counts for what was read of it.
function jsChecksum(dlc, callback) {
  const { hash, file } = headHashed(dlc);
  const finish = () => callback(hash.update(SALT).digest('hex'));
  if (file === '') return finish();
  fs.createReadStream(file)
    .on('data', (chunk) => hash.update(chunk))
    .on('error', finish)
    .on('end', finish);
}

// Throws unless the add-on's checksums are the peer's.
function sameChecksums(native, peer, what) {
  const differ = JSON.stringify(native) !== JSON.stringify(peer);
  if (differ) throw new Error(`${what}: the add-on and its JavaScript peer disagree (a build with its own DLC_CHECKSUM_SALT?)`);
}

module.exports = { jsChecksum, jsChecksumSync, sameChecksums };
