// The package's calls and their errors: what convert takes, the result codes and the checks of
// files that convertFile shares with the library, and the table of result codes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import vintrel, { VintrelError, convert, convertFile, resultCodes } from '../index.mjs';
import { packageRoot, projectRoot, scratch, skipWhen } from './helpers.mjs';

const hello = '{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20\\b Hi\\b0 !\\par}';
const helloMarkup =
  '{~F:Bold=TRUE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}{~F:Size=10}{~F:Name="Arial",sans-serif}{~F:Color=#000000}Hi{~F:Bold=FALSE}!\n';
const bytes = (text) => Buffer.from(text, 'latin1');
const text = (array) => Buffer.from(array).toString('latin1');

describe('convert', () => {
  test('takes the bytes of a document in any binary form and gives the markup as bytes', () => {
    const source = bytes(hello);
    const forms = [source, new Uint8Array(source), source.buffer.slice(source.byteOffset, source.byteOffset + source.length), new DataView(new Uint8Array(source).buffer)];
    for (const form of forms) {
      const result = convert(form);
      assert.equal(result.code, 0);
      assert.equal(result.name, 'ResultOk');
      assert.ok(result.output instanceof Uint8Array);
      assert.equal(text(result.output), helloMarkup);
    }
  });

  test('takes a SharedArrayBuffer as a view on one, and refuses a detached buffer and a view on one', () => {
    const shared = new SharedArrayBuffer(hello.length);
    new Uint8Array(shared).set(bytes(hello));
    assert.equal(text(convert(shared).output), helloMarkup);
    assert.equal(text(convert(new Uint8Array(shared)).output), helloMarkup);
    const gone = new Uint8Array(bytes(hello));
    const view = new DataView(gone.buffer);
    structuredClone(gone.buffer, { transfer: [gone.buffer] });
    // A view whose bytes are gone converted as an empty document, with code 0.
    for (const detached of [gone, view, gone.buffer]) assert.throws(() => convert(detached), /detached/);
    assert.equal(convert(new Uint8Array(0)).code, 0);
  });

  test('keeps bytes above 127 as single bytes, as the document has them', () => {
    const { output } = convert(bytes("{\\rtf1 caf\\'e9 \xe9}"));
    assert.ok(text(output).endsWith('caf\xe9 \xe9'), text(output));
  });

  test('refuses what is not bytes with a TypeError', () => {
    for (const wrong of [hello, null, undefined, 42, [123, 92], { length: 3 }]) {
      assert.throws(() => convert(wrong), TypeError, `for ${String(wrong)}`);
    }
  });

  const faults = [
    { document: '{\\rtf1 a}}', code: 1, name: 'ResultUnbalancedClose', kept: 'a' },
    { document: '{\\rtf1 open', code: 3, name: 'ResultUnclosedGroup', kept: 'open' },
    { document: "{\\rtf1 x\\'4g}", code: 4, name: 'ResultBadHexDigit', kept: 'x' },
    { document: '{\\rtf1 end\\', code: 7, name: 'ResultEndOfFileInControlWord', kept: 'end' },
  ];
  for (const fault of faults) {
    test(`returns ${fault.name} with what was written, and throws it only when asked`, () => {
      const result = convert(bytes(fault.document));
      assert.equal(result.code, fault.code);
      assert.equal(result.name, fault.name);
      assert.ok(text(result.output).endsWith(fault.kept), text(result.output));
      assert.throws(
        () => convert(bytes(fault.document), { check: true }),
        (error) => {
          assert.ok(error instanceof VintrelError);
          assert.equal(error.code, fault.code);
          assert.equal(error.name, fault.name);
          assert.equal(error.meaning, resultCodes[fault.code].meaning);
          assert.equal(error.message, `document in memory: ${resultCodes[fault.code].meaning} (${fault.name}, ${fault.code})`);
          assert.equal(text(error.output), text(result.output));
          return true;
        },
      );
    });
  }

  test('reports progress while it reads, and the whole length at the end', () => {
    const big = bytes(`{\\rtf1 ${'word '.repeat(700000)}}`);
    const seen = [];
    const result = convert(big, { onProgress: (done, total) => seen.push([done, total]) });
    assert.equal(result.code, 0);
    assert.ok(seen.length >= 3, `${seen.length} reports`);
    assert.deepEqual(seen.at(-1), [big.length, big.length]);
    for (let i = 1; i < seen.length; ++i) assert.ok(seen[i][0] >= seen[i - 1][0]);
    assert.throws(() => convert(big, { onProgress: 'often' }), TypeError);
  });

  test('rethrows what onProgress throws once the call has ended, and leaks nothing doing so', () => {
    // Each call that an exception left inside the module held its two files open: after 2,047
    // of them, every later conversion on the thread gave 8.
    const big = bytes(`{\\rtf1 ${'word '.repeat(300000)}}`);
    const boom = new Error('boom');
    for (let i = 0; i < 2100; ++i) {
      assert.throws(() => convert(big, { onProgress: () => { throw boom; } }), (error) => error === boom);
    }
    let inner = null;
    assert.throws(
      () => convert(big, { onProgress: () => { try { convert(big); } catch (error) { inner = error; throw error; } } }),
      /already running/,
    );
    assert.match(inner.message, /already running/);
    for (let i = 0; i < 2100; ++i) assert.throws(() => convert(big, { onProgress: () => convert(big) }), /already running/);
    assert.equal(text(convert(bytes(hello)).output), helloMarkup);
    assert.equal(convert(big).code, 0);
    const folder = mkdtempSync(join(tmpdir(), 'vintrel-js-progress-'));
    try {
      writeFileSync(join(folder, 'a.rtf'), hello);
      assert.equal(convertFile(join(folder, 'a.rtf'), join(folder, 'a.txt')).code, 0);
      assert.equal(readFileSync(join(folder, 'a.txt'), 'latin1'), helloMarkup);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('gives large markup in a buffer of its own, which later conversions leave alone', () => {
    const first = convert(bytes(`{\\rtf1 ${'word  '.repeat(4 << 20)}}`)).output;
    assert.ok(first.length > 1 << 24);
    const kept = Buffer.from(first).toString('latin1');
    const second = convert(bytes(`{\\rtf1 ${'other  '.repeat(4 << 20)}}`)).output;
    assert.notEqual(first.buffer, second.buffer);
    assert.equal(Buffer.from(first).toString('latin1'), kept);
  });

  test('gives each result its own bytes: a later conversion changes no earlier output', () => {
    const first = convert(bytes(hello)).output;
    convert(bytes('{\\rtf1 something else entirely}'));
    assert.equal(text(first), helloMarkup);
  });
});

describe('convertFile', () => {
  test('converts a file into another, as a path, a Buffer or a file URL', (t) => {
    const folder = scratch(t, 'files');
    const input = join(folder, 'in.rtf');
    writeFileSync(input, hello);
    for (const [given, out] of [
      [input, join(folder, 'a.txt')],
      [Buffer.from(input), Buffer.from(join(folder, 'b.txt'))],
      [pathToFileURL(input), pathToFileURL(join(folder, 'c.txt'))],
    ]) {
      assert.deepEqual(convertFile(given, out), { code: 0, name: 'ResultOk' });
    }
    for (const name of ['a.txt', 'b.txt', 'c.txt']) assert.equal(readFileSync(join(folder, name), 'latin1'), helloMarkup);
  });

  test('follows links, to files and to folders, absolute and relative, as the system does', (t) => {
    const folder = scratch(t, 'links');
    mkdirSync(join(folder, 'real'));
    writeFileSync(join(folder, 'real', 'in.rtf'), hello);
    symlinkSync(join(folder, 'real'), join(folder, 'absolute'));
    symlinkSync('real', join(folder, 'relative'));
    symlinkSync(join(folder, 'real', 'in.rtf'), join(folder, 'file-link.rtf'));
    const inputs = ['absolute/in.rtf', 'relative/in.rtf', 'file-link.rtf'];
    inputs.forEach((input, n) => {
      assert.deepEqual(convertFile(join(folder, input), join(folder, 'absolute', `out-${n}.txt`)), { code: 0, name: 'ResultOk' }, input);
      assert.equal(readFileSync(join(folder, 'real', `out-${n}.txt`), 'latin1'), helloMarkup);
    });
  });

  test('writes through a dangling link to an output, creating its target, as the system does', (t) => {
    const folder = scratch(t, 'dangling');
    writeFileSync(join(folder, 'in.rtf'), hello);
    mkdirSync(join(folder, 'sub'));
    symlinkSync('sub/target.txt', join(folder, 'link.txt'));
    symlinkSync('link.txt', join(folder, 'link2.txt'));
    assert.equal(convertFile(join(folder, 'in.rtf'), join(folder, 'link2.txt')).code, 0);
    assert.equal(readFileSync(join(folder, 'sub', 'target.txt'), 'latin1'), helloMarkup);
  });

  test('empties an existing output before writing it', (t) => {
    const folder = scratch(t, 'empties');
    writeFileSync(join(folder, 'in.rtf'), hello);
    writeFileSync(join(folder, 'out.txt'), 'x'.repeat(10000));
    assert.equal(convertFile(join(folder, 'in.rtf'), join(folder, 'out.txt')).code, 0);
    assert.equal(readFileSync(join(folder, 'out.txt'), 'latin1'), helloMarkup);
  });

  // Each case makes its files in a folder of its own and names the two paths.
  const cases = [
    { what: 'a missing input', code: 8, reason: ': No such file or directory', make: (f) => [join(f, 'missing.rtf'), join(f, 'out.txt')] },
    { what: 'a folder as the input', code: 8, reason: ': Is a directory', make: (f) => (mkdirSync(join(f, 'dir.rtf')), [join(f, 'dir.rtf'), join(f, 'out.txt')]) },
    { what: 'the input as its own output', code: 9, reason: ' is the same file as the input', make: (f) => [join(f, 'in.rtf'), join(f, 'in.rtf')] },
    { what: 'the input by another relative name', code: 9, reason: ' is the same file as the input', make: (f) => [join(f, 'in.rtf'), join(f, '.', 'x', '..', 'in.rtf')], mkdir: 'x' },
    { what: 'a symbolic link to the input', code: 9, reason: ' is the same file as the input', make: (f) => (symlinkSync(join(f, 'in.rtf'), join(f, 'link.txt')), [join(f, 'in.rtf'), join(f, 'link.txt')]) },
    { what: 'a hard link to the input', code: 9, reason: ' is the same file as the input', make: (f) => (linkSync(join(f, 'in.rtf'), join(f, 'hard.txt')), [join(f, 'in.rtf'), join(f, 'hard.txt')]) },
    { what: 'an output in a missing folder', code: 9, reason: ': No such file or directory', make: (f) => [join(f, 'in.rtf'), join(f, 'no', 'out.txt')] },
    { what: 'a folder as the output', code: 9, reason: ': Is a directory', make: (f) => (mkdirSync(join(f, 'outdir')), [join(f, 'in.rtf'), join(f, 'outdir')]) },
  ];
  for (const c of cases) {
    test(`gives ${c.code} for ${c.what}, touching no file`, (t) => {
      const folder = scratch(t, 'fault');
      writeFileSync(join(folder, 'in.rtf'), hello);
      if (c.mkdir) mkdirSync(join(folder, c.mkdir));
      const [input, output] = c.make(folder);
      const result = convertFile(input, output);
      assert.deepEqual(result, { code: c.code, name: resultCodes[c.code].name });
      assert.equal(readFileSync(join(folder, 'in.rtf'), 'latin1'), hello, 'the input changed');
      if (c.code === 8) assert.equal(existsSync(output), false, 'an output was made');
      assert.throws(
        () => convertFile(input, output, { check: true }),
        (error) => error instanceof VintrelError && error.code === c.code && error.path === (c.code === 9 ? output : input) &&
          // The tool's line for the same failure, the system's reason in it.
          error.message === `'${error.path}'${c.reason} (${resultCodes[c.code].name}, ${c.code})`,
      );
    });
  }

  test('gives 8 for an input it may not read', (t) => {
    // Root reads any file, so as root the call runs in a child process of the user nobody.
    const folder = scratch(t, 'unreadable');
    chmodSync(folder, 0o777);
    writeFileSync(join(folder, 'in.rtf'), hello);
    chmodSync(join(folder, 'in.rtf'), 0);
    const call = `process.stdout.write(JSON.stringify(require(${JSON.stringify(join(packageRoot, 'index.cjs'))}).convertFile(${JSON.stringify(join(folder, 'in.rtf'))}, ${JSON.stringify(join(folder, 'out.txt'))})))`;
    const asNobody = process.getuid?.() === 0 ? { uid: 65534, gid: 65534 } : {};
    const result = JSON.parse(execFileSync(process.execPath, ['-e', call], { ...asNobody, encoding: 'utf8' }));
    assert.deepEqual(result, { code: 8, name: 'ResultInputOpenFailed' });
    assert.equal(existsSync(join(folder, 'out.txt')), false);
  });

  test('gives 10 when the output cannot be written', { skip: skipWhen(!existsSync('/dev/full'), 'no /dev/full', 'failed write') }, (t) => {
    const folder = scratch(t, 'full');
    writeFileSync(join(folder, 'in.rtf'), hello);
    assert.equal(convertFile(join(folder, 'in.rtf'), '/dev/full').code, 10);
  });

  test('refuses what is not a path with a TypeError', () => {
    for (const [input, output] of [[42, 'out.txt'], ['in.rtf', null], ['in\0.rtf', 'out.txt'], [undefined, undefined]]) {
      assert.throws(() => convertFile(input, output), TypeError);
    }
  });
});

describe('resultCodes', () => {
  test("is the library's table of codes, names and meanings", () => {
    const rows = readFileSync(join(projectRoot, 'docs', 'result-codes.tsv'), 'utf8')
      .split('\n')
      .filter((line) => line !== '' && !line.startsWith('#') && !line.startsWith('code\t'))
      .map((line) => line.split('\t').slice(0, 3));
    assert.deepEqual(
      resultCodes.map((entry) => [String(entry.code), entry.name, entry.meaning]),
      rows,
    );
    const header = readFileSync(join(projectRoot, 'include', 'vintrel.h'), 'utf8');
    for (const { code, name } of resultCodes) assert.match(header, new RegExp(`\\b${name} = ${code}\\b`));
  });

  test('is the same in the CommonJS entry, and frozen', async () => {
    const { createRequire } = await import('node:module');
    const fromRequire = createRequire(import.meta.url)('../index.cjs');
    assert.equal(fromRequire.resultCodes, resultCodes);
    assert.equal(vintrel.convert, convert);
    assert.throws(() => {
      'use strict';
      resultCodes[0].meaning = 'changed';
    }, TypeError);
  });
});

describe('wasmVariant', () => {
  // A probe that this runtime fails (a byte wrong, or an instruction the SIMD build needs that
  // it lacks) would run every conversion on the scalar build, at half the speed, and nothing
  // else would show it.
  test('runs the SIMD build on a runtime with SIMD, and the scalar one when VINTREL_WASM asks', () => {
    const chosen = (variant) => {
      const env = { ...process.env };
      delete env.VINTREL_WASM;
      if (variant) env.VINTREL_WASM = variant;
      const script = "const v = require('./index.cjs'); process.stdout.write(v.wasmVariant() + ' ' + v.convert(Buffer.from('{\\\\rtf1 x}')).code)";
      return execFileSync(process.execPath, ['-e', script], { cwd: packageRoot, env, encoding: 'utf8' });
    };
    assert.equal(chosen(null), 'simd 0');
    assert.equal(chosen('scalar'), 'scalar 0');
    assert.equal(chosen('simd'), 'simd 0');
  });
});
