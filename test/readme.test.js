'use strict';

// The README's code blocks, run as written: each JavaScript sample as a
// script and each shell block with bash, in a folder holding what the
// README says a reader has (dlcs.json, the files it names, manifest.json),
// with the package installed there. The samples are also type-checked
// against the declarations under strict and exactOptionalPropertyTypes.
// A block the test cannot run (set-up, transcripts, other runtimes) says
// why in a `<!-- doc-test: not run (...) -->` line just before it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, SKIP, tempDir } = require('./helpers');

function blocksOf(markdown) {
  const blocks = [];
  const lines = markdown.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const open = /^```(\w*)$/.exec(lines[i]);
    if (!open) continue;
    const end = lines.indexOf('```', i + 1);
    const skip = /^<!-- doc-test: not run \((.+)\) -->$/.exec(lines[i - 1] ?? '')?.[1];
    blocks.push({ language: open[1], line: i + 1, code: lines.slice(i + 1, end).join('\n') + '\n', skip });
    i = end;
  }
  return blocks;
}

const blocks = blocksOf(fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8'));
const SCRIPTS = { js: '.js', mjs: '.mjs' };

// The reader's folder: DLC files, dlcs.json naming them, the package.
function readersFolder() {
  const folder = tempDir();
  fs.writeFileSync(path.join(folder, 'season-pass.pak'), Buffer.alloc(300_000, 7));
  fs.writeFileSync(path.join(folder, 'soundtrack.ogg'), 'la la la');
  fs.writeFileSync(path.join(folder, 'dlcs.json'), JSON.stringify([
    { name: 'Season Pass', vesk_id: 'vesk-1001', affects_checksum: true, absolute_path: 'season-pass.pak' },
    { name: 'Soundtrack', vesk_id: 'vesk-1002', affects_checksum: false, absolute_path: 'soundtrack.ogg' },
  ], null, 2));
  fs.mkdirSync(path.join(folder, 'node_modules', '.bin'), { recursive: true });
  fs.symlinkSync(ROOT, path.join(folder, 'node_modules', 'dlc-checksum'), 'junction');
  fs.symlinkSync(path.join(ROOT, 'node_modules', '@types'), path.join(folder, 'node_modules', '@types'), 'junction');
  const bin = path.join(folder, 'node_modules', '.bin', 'dlc-checksum');
  fs.writeFileSync(bin, `#!/bin/sh\nexec "${process.execPath}" "${path.join(ROOT, 'bin', 'dlc-checksum.js')}" "$@"\n`, { mode: 0o755 });
  const made = spawnSync(process.execPath, [path.join(ROOT, 'bin', 'dlc-checksum.js'), '--json', 'dlcs.json'], { cwd: folder, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  fs.writeFileSync(path.join(folder, 'manifest.json'), made.stdout);
  return { folder, bin };
}
const { folder, bin } = SKIP.noReadmeSamples ? {} : readersFolder();

test('every code block of the README runs, or says why it cannot here', { skip: SKIP.noReadmeSamples }, () => {
  for (const block of blocks) {
    assert.ok(block.skip || SCRIPTS[block.language] || block.language === 'sh', `README.md:${block.line}: a ${block.language || 'plain'} block with no reason not to run`);
  }
});

for (const block of blocks) {
  const runnable = !block.skip && (SCRIPTS[block.language] || block.language === 'sh');
  if (!runnable) continue;
  test(`README.md:${block.line} (${block.language}) runs as written`, { skip: SKIP.noReadmeSamples }, () => {
    let child;
    if (block.language === 'sh') {
      child = spawnSync('bash', ['-e', '-o', 'pipefail', '-c', block.code], {
        cwd: folder,
        encoding: 'utf8',
        timeout: 60_000,
        env: { ...process.env, PATH: `${path.dirname(bin)}${path.delimiter}${process.env.PATH}`, npm_config_yes: 'false' },
      });
    } else {
      const file = path.join(folder, `sample-${block.line}${SCRIPTS[block.language]}`);
      fs.writeFileSync(file, block.code);
      child = spawnSync(process.execPath, [file], { cwd: folder, encoding: 'utf8', timeout: 60_000 });
    }
    assert.equal(child.status, 0, `${child.stdout}\n${child.stderr}`);
    assert.doesNotMatch(child.stderr, /Error|Warning/, child.stderr);
  });
}

test('the declarations compile the README\'s samples under strict and exactOptionalPropertyTypes', { skip: SKIP.noReadmeSamples }, () => {
  const samples = blocks.filter((block) => SCRIPTS[block.language] && !block.skip);
  const files = samples.map((block) => {
    const file = `typed-${block.line}${SCRIPTS[block.language]}`;
    fs.writeFileSync(path.join(folder, file), block.code);
    return file;
  });
  fs.writeFileSync(path.join(folder, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      allowJs: true, checkJs: true, noEmit: true, strict: true, exactOptionalPropertyTypes: true,
      module: 'node16', moduleResolution: 'node16', target: 'es2022', resolveJsonModule: true, types: ['node'],
      preserveSymlinks: false,
    },
    files,
  }));
  const tsc = spawnSync(process.execPath, [path.join(ROOT, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', folder], { cwd: folder, encoding: 'utf8', timeout: 120_000 });
  assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
});
