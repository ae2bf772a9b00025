// The WebAssembly package in Node against the native library and against two JavaScript RTF
// parsers from npm, on the same files, in one run:
//   node bench/bench.mjs [--size MB] [--runs N] [--peer-runs N] [--no-peers] [--bench PATH]
// The native benchmark (build/bench/vintrel-bench of the README's build, or --bench) writes the
// "text", "rich" and "table" documents and times the native library on them (median MB/s of
// its runs, through the exported function, file to file); then the same files are converted
// here by both builds of the module, file to file (convertFile) and in memory (convert), and by
// rtf-parser (a document tree) and rtf-stream-parser (its tokenizer: the package converts
// only documents that wrap HTML or text, which these are not). Figures are MB/s of input,
// median of the runs; the output of the module is compared with the native library's.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { Readable } from 'node:stream';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const require = createRequire(import.meta.url);
const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({
  options: {
    size: { type: 'string', default: '16' },
    runs: { type: 'string', default: '5' },
    'peer-runs': { type: 'string', default: '1' },
    'no-peers': { type: 'boolean', default: false },
    bench: { type: 'string', default: resolve(here, '..', '..', 'build', 'bench', 'vintrel-bench') },
  },
});
const size = Number(values.size);
const runs = Number(values.runs);
const peerRuns = Number(values['peer-runs']);
if (!existsSync(values.bench)) {
  console.error(`bench: ${values.bench} not found; build it with the README's test command`);
  process.exit(2);
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const kinds = ['text', 'rich', 'table'];
const scratchRoot = existsSync('/dev/shm') ? '/dev/shm' : tmpdir();
const folder = mkdtempSync(join(scratchRoot, 'vintrel-js-bench-'));

try {
  // The native library, and the files.
  const printed = execFileSync(values.bench, ['--size', String(size), '--runs', String(runs), '--dir', folder, '--keep', '--no-scaling'], { encoding: 'utf8' });
  const native = {};
  for (const line of printed.split('\n')) {
    const fields = line.trim().split(/\s+/);
    if (kinds.includes(fields[0])) native[fields[0]] = Number(fields[2]);
  }
  const kept = /files kept in (.*)$/m.exec(printed)[1].trim();
  const file = (kind) => join(kept, `${kind}.rtf`);

  const { instantiateVariant } = require('../lib/node.cjs');
  const builds = { simd: instantiateVariant('simd'), scalar: instantiateVariant('scalar') };

  const timeRuns = (count, bytes, action) => {
    const rates = [];
    for (let i = 0; i < count; ++i) {
      const started = process.hrtime.bigint();
      action();
      rates.push(bytes / 1e6 / (Number(process.hrtime.bigint() - started) / 1e9));
    }
    return median(rates);
  };
  const timeRunsAsync = async (count, bytes, action) => {
    const rates = [];
    for (let i = 0; i < count; ++i) {
      const started = process.hrtime.bigint();
      await action();
      rates.push(bytes / 1e6 / (Number(process.hrtime.bigint() - started) / 1e9));
    }
    return median(rates);
  };

  let rtfParser = null;
  let Tokenize = null;
  if (!values['no-peers']) {
    try {
      rtfParser = require('rtf-parser');
      ({ Tokenize } = require('rtf-stream-parser'));
    } catch {
      console.error('bench: rtf-parser or rtf-stream-parser missing (npm install in js/); the peers are left out');
    }
  }

  const rows = [];
  for (const kind of kinds) {
    const input = readFileSync(file(kind));
    const expected = readFileSync(join(kept, `${kind}.out`));
    const out = join(folder, `${kind}.wasm.out`);
    const row = { kind, megabytes: input.length / 1e6, native: native[kind] };
    for (const [name, build] of Object.entries(builds)) {
      row[`${name}File`] = timeRuns(runs, input.length, () => build.convertFile(file(kind), out));
      const same = readFileSync(out).equals(expected);
      row[`${name}Memory`] = timeRuns(runs, input.length, () => build.convert(input));
      if (!same || !Buffer.from(build.convert(input).output).equals(expected)) row.mismatch = name;
    }
    if (rtfParser) {
      const text = input.toString('latin1');
      row.rtfParser = await timeRunsAsync(peerRuns, input.length, () => new Promise((done, fail) => rtfParser.string(text, (error) => (error ? fail(error) : done()))));
      row.rtfStreamParser = await timeRunsAsync(peerRuns, input.length, () => new Promise((done, fail) => {
        let tokens = 0;
        Readable.from([input]).pipe(new Tokenize()).on('data', () => ++tokens).on('end', done).on('error', fail);
      }));
    }
    rows.push(row);
  }

  const f = (value) => (value === undefined ? '–' : value.toFixed(value >= 100 ? 0 : 1));
  console.log(`vintrel in Node ${process.version}: ${size} MB documents, median of ${runs} runs (peers: ${peerRuns}), MB/s of input`);
  console.log('| kind | native | wasm SIMD file | wasm SIMD memory | SIMD/native | wasm scalar file | scalar memory | rtf-parser | rtf-stream-parser tokens | SIMD/fastest peer |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  for (const r of rows) {
    const peer = Math.max(r.rtfParser || 0, r.rtfStreamParser || 0);
    console.log(`| ${r.kind} | ${f(r.native)} | ${f(r.simdFile)} | ${f(r.simdMemory)} | ${(r.simdFile / r.native).toFixed(2)} | ${f(r.scalarFile)} | ${f(r.scalarMemory)} | ${f(r.rtfParser)} | ${f(r.rtfStreamParser)} | ${peer ? `${(Math.max(r.simdFile, r.simdMemory) / peer).toFixed(0)}x` : '–'} |`);
  }
  const mismatched = rows.filter((r) => r.mismatch);
  if (mismatched.length > 0) {
    console.error(`bench: the ${mismatched.map((r) => `${r.mismatch} build on ${r.kind}`).join(', ')} wrote other bytes than the native library`);
    process.exitCode = 1;
  } else {
    console.log('every output of the module equals the native one, byte for byte');
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
