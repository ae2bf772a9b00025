// Memory, measured in child processes: no growth over 10,000 conversions in one process, and
// convertFile streaming a large file in memory that does not grow with the file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { packageRoot, scratch } from './helpers.mjs';

const nodeModule = JSON.stringify(join(packageRoot, 'lib', 'node.cjs'));

function runChild(script, cwd) {
  return JSON.parse(execFileSync(process.execPath, ['--expose-gc', '-e', script], { cwd, encoding: 'utf8', maxBuffer: 1 << 20 }));
}

test('10,000 conversions in memory and 10,000 on files leave the memory as it was', (t) => {
  const folder = scratch(t, 'repeat');
  const parts = ['{\\rtf1{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}'];
  for (let i = 0; i < 60; ++i) parts.push(`\\pard\\qj\\fi360 \\f${i % 2}\\cf${i % 2} para ${i} \\b bold\\b0 \\'e9 text\\par`);
  parts.push('\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row}');
  writeFileSync(join(folder, 'in.rtf'), parts.join(''), 'latin1');
  writeFileSync(join(folder, 'bad.rtf'), '{\\rtf1 unclosed {\\b group', 'latin1');
  const script = `
    const fs = require('node:fs');
    const node = require(${nodeModule});
    const { module } = node.current();
    const doc = fs.readFileSync('in.rtf');
    const bad = fs.readFileSync('bad.rtf');
    const measure = () => { global.gc(); global.gc(); const probe = module._malloc(8 << 20); module._free(probe); return { heap: module.HEAPU8.length, top: probe, rss: process.memoryUsage().rss, streams: module.FS.streams.filter(Boolean).length, files: module.FS.readdir('/').length }; };
    const round = (count) => { for (let i = 0; i < count; ++i) { node.convert(i % 5 ? doc : bad); node.convertFile('in.rtf', 'out.txt'); } };
    round(1000);
    const before = measure();
    round(10000);
    const after = measure();
    console.log(JSON.stringify({ before, after, size: fs.statSync('out.txt').size }));`;
  const { before, after, size } = runChild(script, folder);
  assert.ok(size > 1000, `the output has ${size} bytes`);
  assert.equal(after.heap, before.heap, 'the module memory grew');
  assert.equal(after.top, before.top, 'memory was allocated in the module and never freed');
  assert.equal(after.streams, before.streams, 'files were left open');
  assert.equal(after.files, before.files, "files were left in the module's file system");
  const grown = (after.rss - before.rss) / 2 ** 20;
  t.diagnostic(`the process grew by ${grown.toFixed(1)} MiB`);
  assert.ok(grown < 16, `the process grew by ${grown.toFixed(1)} MiB`);
});

test('convertFile streams: converting 96 MB takes no more memory than 1 MB', (t) => {
  const folder = scratch(t, 'stream');
  const write = (name, megabytes) => {
    const fd = openSync(join(folder, name), 'w');
    writeSync(fd, '{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 ');
    const block = Buffer.from(`${'Some running text with \\b bold\\b0  words and \\i italics\\i0 here. '.repeat(16)}\\par\n`.repeat(64), 'latin1');
    for (let written = 0; written < megabytes * 1e6; written += block.length) writeSync(fd, block);
    writeSync(fd, '}');
    closeSync(fd);
  };
  write('small.rtf', 1);
  write('large.rtf', 96);
  const peak = (name) =>
    runChild(
      `const node = require(${nodeModule});
       node.current();
       const start = process.resourceUsage().maxRSS;
       const result = node.convertFile(${JSON.stringify(name)}, 'out.txt');
       console.log(JSON.stringify({ code: result.code, grown: (process.resourceUsage().maxRSS - start) / 1024 }));`,
      folder,
    );
  const small = peak('small.rtf');
  const large = peak('large.rtf');
  assert.equal(small.code, 0);
  assert.equal(large.code, 0);
  t.diagnostic(`peak memory grew by ${large.grown.toFixed(1)} MiB for 96 MB, ${small.grown.toFixed(1)} MiB for 1 MB`);
  assert.ok(large.grown < small.grown + 16, `peak memory grew by ${large.grown.toFixed(1)} MiB for 96 MB, ${small.grown.toFixed(1)} MiB for 1 MB`);
});

test('convert in memory holds at most the input, twice the markup and 16 MiB', (t) => {
  // Markup four times as long as the document (spaces kept as entities): a buffer that grew
  // by doubling, then copied out, held about three times the markup.
  const script = `
    const node = require(${nodeModule});
    node.convert(Buffer.from('{\\\\rtf1 warm}'));
    const base = process.memoryUsage().rss;
    const unit = Buffer.from('a          b          c \\\\par\\n', 'latin1');
    const input = Buffer.alloc(24e6);
    input.write('{\\\\rtf1 ', 0, 'latin1');
    for (let at = 7; at + unit.length < input.length - 1; at += unit.length) unit.copy(input, at);
    input[input.length - 1] = 0x7d;
    const { code, output } = node.convert(input);
    const peak = (/VmHWM:\\s+(\\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'utf8')) || [0, process.resourceUsage().maxRSS])[1] * 1024;
    console.log(JSON.stringify({ code, input: input.length, output: output.length, peak: peak - base }));`;
  const { code, input, output, peak } = runChild(script, packageRoot);
  assert.equal(code, 0);
  assert.ok(output > 3 * input, `the markup has ${output} bytes`);
  const bound = input + 2 * output + 16 * 2 ** 20;
  t.diagnostic(`peak ${(peak / 2 ** 20).toFixed(1)} MiB above the start for ${(input / 2 ** 20).toFixed(1)} MiB in, ${(output / 2 ** 20).toFixed(1)} MiB out (bound ${(bound / 2 ** 20).toFixed(1)})`);
  assert.ok(peak <= bound, `peak ${peak} above the bound ${bound}`);
});
