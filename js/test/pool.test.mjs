// convertMany: the results of the worker threads against single conversions, the checks made
// before anything is written, and what a failed file leaves behind.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { convertFile, convertMany, resultCodes } from '../index.mjs';
import { corpus, needs, packageRoot, rtfFiles, scratch, skipWhen } from './helpers.mjs';

/** Small documents that differ with n; three in four fail after some text. */
function document(n) {
  const ending = ['end}', 'open', 'end}}', "\\'4g}"][n % 4];
  return `{\\rtf1 doc ${n} \\b bold\\b0  \\i ${n * 7919}\\i0\\par ${'x'.repeat(n % 13)}${ending}`;
}

/** Every file under folder, relative, for checking that no temporary file stays behind. */
function listing(folder) {
  return readdirSync(folder, { recursive: true }).map(String).sort();
}

describe('convertMany', () => {
  test('gives the same codes and bytes as single calls, on any number of workers', async (t) => {
    const folder = scratch(t, 'pool');
    const inputs = [];
    for (let n = 0; n < 60; ++n) {
      const input = join(folder, `in-${n}.rtf`);
      writeFileSync(input, document(n));
      inputs.push(input);
    }
    inputs.push(join(folder, 'missing.rtf'));
    const single = inputs.map((input, n) => {
      const output = join(folder, `single-${n}.txt`);
      return { ...convertFile(input, output), output };
    });
    for (const workers of [1, 3, 8]) {
      const pairs = inputs.map((input, n) => [input, join(folder, `w${workers}`, 'sub', `out-${n}.txt`)]);
      const reports = await convertMany(pairs, { workers });
      assert.equal(reports.length, pairs.length);
      reports.forEach((report, n) => {
        const expected = single[n];
        assert.equal(report.input, pairs[n][0]);
        assert.equal(report.output, pairs[n][1]);
        assert.equal(report.result, expected.code, `${report.input} on ${workers} workers`);
        assert.equal(report.name, expected.name);
        assert.equal(report.status, expected.code === 0 ? 'converted' : 'failed');
        assert.equal(report.reason, expected.code === 0 ? null : resultCodes[expected.code].meaning);
        assert.equal(report.bytes, existsSync(report.input) ? readFileSync(report.input).length : 0);
        assert.ok(report.seconds >= 0);
        if (expected.code === 8) assert.equal(existsSync(report.output), false);
        else assert.deepEqual(readFileSync(report.output), readFileSync(expected.output));
      });
      assert.deepEqual(
        listing(join(folder, `w${workers}`, 'sub')),
        reports.filter((r) => r.result !== 8).map((r) => r.output.split('/').at(-1)).sort(),
        'a temporary file was left behind',
      );
    }
  });

  test('holds the corpus to single calls', { skip: needs(corpus, 'the shared corpus', 'convertMany over the corpus') }, async (t) => {
    const folder = scratch(t, 'pool-corpus');
    const files = rtfFiles(corpus).slice(0, 120);
    const reports = await convertMany(files.map((file, n) => [file, join(folder, `${n}.txt`)]), { workers: 4 });
    reports.forEach((report, n) => {
      const single = join(folder, `${n}.single`);
      assert.equal(report.result, convertFile(files[n], single).code);
      assert.deepEqual(readFileSync(report.output), readFileSync(single), files[n]);
    });
  });

  const refused = [
    { what: 'two outputs that differ only in case', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'X.txt')], [join(f, 'b.rtf'), join(f, 'out', 'x.txt')]], message: /would both be converted into/ },
    { what: 'one output given twice by different names', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'x.txt')], [join(f, 'b.rtf'), join(f, 'out', '..', 'out', 'x.txt')]], message: /would both be converted into/ },
    { what: 'an output that is an input by name', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'x.txt')], [join(f, 'b.rtf'), join(f, 'A.rtf')]], message: /is the input/ },
    { what: 'an output that is an input by a link', pairs: (f) => [[join(f, 'a.rtf'), join(f, 'out', 'x.txt')], [join(f, 'b.rtf'), join(f, 'link.txt')]], message: /is the input/ },
  ];
  for (const c of refused) {
    test(`refuses ${c.what} before writing anything`, async (t) => {
      const folder = scratch(t, 'refused');
      writeFileSync(join(folder, 'a.rtf'), document(0));
      writeFileSync(join(folder, 'b.rtf'), document(4));
      const { symlinkSync } = await import('node:fs');
      symlinkSync(join(folder, 'a.rtf'), join(folder, 'link.txt'));
      const before = listing(folder);
      await assert.rejects(convertMany(c.pairs(folder), { workers: 2 }), c.message);
      assert.deepEqual(listing(folder), before);
      assert.equal(readFileSync(join(folder, 'a.rtf'), 'latin1'), document(0));
    });
  }

  test('refuses bad arguments', async () => {
    await assert.rejects(convertMany('a.rtf'), TypeError);
    await assert.rejects(convertMany([[42, 'x.txt']]), TypeError);
    for (const workers of [0, -1, 1.5, 'two']) await assert.rejects(convertMany([['a.rtf', 'b.txt']], { workers }), RangeError);
    assert.deepEqual(await convertMany([]), []);
  });

  test('reports an output folder it cannot make as 9, and goes on', async (t) => {
    const folder = scratch(t, 'blocked');
    writeFileSync(join(folder, 'a.rtf'), document(0));
    writeFileSync(join(folder, 'file'), 'not a folder');
    mkdirSync(join(folder, 'ok'));
    const reports = await convertMany([
      [join(folder, 'a.rtf'), join(folder, 'file', 'x.txt')],
      [join(folder, 'a.rtf'), join(folder, 'ok', 'y.txt')],
    ]);
    assert.deepEqual(reports.map((r) => r.result), [9, 0]);
    assert.match(reports[0].reason, /cannot create the output/);
    assert.deepEqual(listing(join(folder, 'ok')), ['y.txt']);
  });

  test('leaves no output for a failed write, where a single call keeps what it wrote', { skip: skipWhen(!existsSync('/bin/bash'), 'no /bin/bash', 'convertMany failed write') }, async (t) => {
    // A child process whose files may not grow past 4 KiB (the signal of that ignored, so
    // that the write fails instead): the document's markup is larger.
    const folder = scratch(t, 'limit');
    writeFileSync(join(folder, 'a.rtf'), `{\\rtf1 ${'word '.repeat(20000)}}`);
    const script = `
      const v = require(${JSON.stringify(join(packageRoot, 'index.cjs'))});
      const single = v.convertFile('a.rtf', 'single.txt');
      v.convertMany([['a.rtf', 'many.txt']], { workers: 1 }).then((reports) => console.log(JSON.stringify({ single, reports })));`;
    const { execFileSync } = await import('node:child_process');
    const printed = execFileSync('/bin/bash', ['-c', `trap '' XFSZ; ulimit -f 8; exec "$0" -e "$1"`, process.execPath, script], { cwd: folder, encoding: 'utf8' });
    const { single, reports } = JSON.parse(printed);
    assert.equal(single.code, 10);
    assert.equal(reports[0].result, 10);
    assert.equal(reports[0].status, 'failed');
    assert.deepEqual(listing(folder), ['a.rtf', 'single.txt']);
    assert.ok(readFileSync(join(folder, 'single.txt')).length > 0);
  });
});
