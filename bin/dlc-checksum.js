#!/usr/bin/env node
'use strict';

// Command-line checksums of DLC descriptions in JSON files, and checks of
// manifests made with --json. See `dlc-checksum --help`.
const { main } = require('../lib/cli/main.js');

main(process.argv.slice(2)).then((status) => {
  process.exitCode = status;
});
