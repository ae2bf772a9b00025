// The WebAssembly package in Node against the native library and against two JavaScript RTF
// parsers from npm, on the same files, in one run:
//   node bench/bench.mjs [--size MB] [--runs N] [--peer-runs N] [--no-peers] [--bench PATH]
//                        [--before PACKAGE] [--small FOLDER]
// The native benchmark (build/bench/vintrel-bench of the README's build, or --bench) writes the
// "text", "rich" and "table" documents and times the native library on them (median MB/s of
// its runs, through the exported function, file to file); then the same files are converted
// here by both builds of the module, file to file (convertFile) and in memory (convert), and by
// rtf-parser (a document tree) and rtf-stream-parser (its tokenizer: the package converts
// only documents that wrap HTML or text, which these are not). Figures are MB/s of input,
// median of the runs; the output of the module is compared with the native library's.
// --before names another copy of this package (such as an older version's js/ with its
// dist/), timed in the same run beside this one. --small names a folder of small documents
// (such as the shared corpus): they are converted in memory (each file read with
// readFileSync and converted with convert(), nothing written), one by one with convertFile,
// and with convertMany (each file opened, checked, converted and written to a temporary that
// is renamed into place), and the MB/s of each given. Each of these is timed after a first
// run that is not (the code of this thread is already compiled by then, convertMany's threads
// not: started, their code compiled as it runs); the first call of convertMany, which starts
// them, is shown apart. The peak memory of convert() on each kind is
// measured in a process of its own, as the growth of the resident memory above its start.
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
    before: { type: 'string' },
    small: { type: 'string' },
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
const kinds = ['text', 'rich', 'table', 'dense'];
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

  const packages = { after: resolve(here, '..') };
  if (values.before) packages.before = resolve(values.before);
  const builds = {};
  for (const [version, root] of Object.entries(packages)) {
    const { instantiateVariant } = require(join(root, 'lib', 'node.cjs'));
    for (const variant of ['simd', 'scalar']) builds[`${version} ${variant}`] = instantiateVariant(variant);
  }
  /** The peak resident memory of one convert() of file in a process of its own, above its start. */
  const peakOf = (root, file) => {
    const script = `const n = require(${JSON.stringify(join(root, 'lib', 'node.cjs'))}); n.convert(Buffer.from('{\\\\rtf1 x}'));
      const base = process.memoryUsage().rss; const input = require('fs').readFileSync(${JSON.stringify(file)});
      const { output } = n.convert(input); console.log(JSON.stringify({ peak: (/VmHWM:\\s+(\\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'utf8')) || [0, process.resourceUsage().maxRSS])[1] * 1024 - base, input: input.length, output: output.length }));`;
    return JSON.parse(execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' }));
  };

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
      row[`${name} file`] = timeRuns(runs, input.length, () => build.convertFile(file(kind), out));
      const same = readFileSync(out).equals(expected);
      row[`${name} memory`] = timeRuns(runs, input.length, () => build.convert(input));
      if (!same || !Buffer.from(build.convert(input).output).equals(expected)) row.mismatch = name;
    }
    row.peaks = Object.fromEntries(Object.entries(packages).map(([version, root]) => [version, peakOf(root, file(kind))]));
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
  const versions = Object.keys(packages);
  console.log(`vintrel in Node ${process.version}: ${size} MB documents, median of ${runs} runs (peers: ${peerRuns}), MB/s of input`);
  const heads = versions.flatMap((v) => [`${v}: SIMD file`, 'SIMD memory', 'SIMD/native (best)', 'scalar file', 'scalar memory']);
  console.log(`| kind | native | ${heads.join(' | ')} | rtf-parser | rtf-stream-parser tokens |`);
  console.log(`|---|---|${heads.map(() => '---|').join('')}---|---|`);
  for (const r of rows) {
    const cells = versions.flatMap((v) => [f(r[`${v} simd file`]), f(r[`${v} simd memory`]), (Math.max(r[`${v} simd file`], r[`${v} simd memory`]) / r.native).toFixed(2), f(r[`${v} scalar file`]), f(r[`${v} scalar memory`])]);
    console.log(`| ${r.kind} | ${f(r.native)} | ${cells.join(' | ')} | ${f(r.rtfParser)} | ${f(r.rtfStreamParser)} |`);
  }
  const mib = (bytes) => (bytes / 2 ** 20).toFixed(1);
  console.log('\npeak resident memory of one convert() above its process start, MiB (bound: input + 2 x markup + 16 MiB)');
  console.log(`| kind | input | markup | bound | ${versions.join(' | ')} |`);
  console.log(`|---|---|---|---|${versions.map(() => '---|').join('')}`);
  for (const r of rows) {
    const { input, output } = r.peaks.after;
    console.log(`| ${r.kind} | ${mib(input)} | ${mib(output)} | ${mib(input + 2 * output + 16 * 2 ** 20)} | ${versions.map((v) => mib(r.peaks[v].peak)).join(' | ')} |`);
  }
  if (values.small) {
    const files = [];
    const walk = (at) => {
      for (const entry of readdirSync(at, { withFileTypes: true })) {
        if (entry.isDirectory()) walk(join(at, entry.name));
        else if (entry.name.toLowerCase().endsWith('.rtf')) files.push(join(at, entry.name));
      }
    };
    walk(resolve(values.small));
    const contents = files.map((name) => readFileSync(name));
    const total = contents.reduce((sum, bytes) => sum + bytes.length, 0);
    console.log(`\n${files.length} small files (${(total / 1e6).toFixed(1)} MB), MB/s of input, median of ${runs} runs`);
    console.log(`| version | in memory (read, convert) | convertFile, one by one | convertMany, 1 worker | convertMany, default workers | convertFile/memory | convertMany 1 worker/memory | default workers/memory | first call of convertMany, 1 worker |`);
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const [version, root] of Object.entries(packages)) {
      const api = require(join(root, 'index.cjs'));
      const outFolder = join(folder, `small-${version}`);
      const inMemory = () => files.forEach((name) => api.convert(readFileSync(name)));
      timeRuns(1, total, inMemory);
      const memory = timeRuns(runs, total, inMemory);
      const pairs = files.map((name, n) => [name, join(outFolder, `${n}.txt`)]);
      execFileSync('mkdir', ['-p', outFolder]);
      const fileByFile = () => pairs.forEach(([input, output]) => api.convertFile(input, output));
      timeRuns(1, total, fileByFile);
      const oneByOne = timeRuns(runs, total, fileByFile);
      const first = await timeRunsAsync(1, total, () => api.convertMany(pairs, { workers: 1 }));
      const many = await timeRunsAsync(runs, total, () => api.convertMany(pairs, { workers: 1 }));
      await timeRunsAsync(1, total, () => api.convertMany(pairs));
      const manyDefault = await timeRunsAsync(runs, total, () => api.convertMany(pairs));
      console.log(`| ${version} | ${f(memory)} | ${f(oneByOne)} | ${f(many)} | ${f(manyDefault)} | ${(oneByOne / memory).toFixed(2)} | ${(many / memory).toFixed(2)} | ${(manyDefault / memory).toFixed(2)} | ${f(first)} |`);
    }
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
