// Both builds of the module against the shared conformance cases (result code and every byte)
// and against the native tool over the shared real-world documents, in memory and on files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, relative } from 'node:path';
import { describe, test } from 'node:test';
import { builds, conformance, corpus, firstDifference, nativeConvert, needs, rtfFiles, scratch, shared } from './helpers.mjs';

const require = createRequire(import.meta.url);
const { instantiateVariant } = require('../lib/node.cjs');

function readCases() {
  const cases = [];
  for (const line of readFileSync(join(conformance, 'cases.tsv'), 'latin1').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const [input, code, output] = line.split('\t');
    cases.push({ input: join(shared, input), code: Number(code), output: join(conformance, output) });
  }
  return cases;
}

for (const build of builds) {
  describe(`the ${build} build`, () => {
    const vintrel = instantiateVariant(build);

    test('gives each conformance case its code and bytes, in memory and on files', { skip: needs(join(conformance, 'cases.tsv'), 'the shared conformance cases', 'conformance') }, (t) => {
      const folder = scratch(t, `conformance-${build}`);
      const cases = readCases();
      assert.ok(cases.length > 0, 'the list of cases is empty');
      const failures = [];
      cases.forEach((c, index) => {
        const expected = readFileSync(c.output);
        const inMemory = vintrel.convert(readFileSync(c.input));
        const outFile = join(folder, `${index}.out`);
        const onFiles = vintrel.convertFile(c.input, outFile);
        for (const [how, code, bytes] of [
          ['convert', inMemory.code, inMemory.output],
          ['convertFile', onFiles.code, readFileSync(outFile)],
        ]) {
          const difference = firstDifference(bytes, expected);
          if (code !== c.code || difference !== null) {
            failures.push(`${how} ${relative(shared, c.input)}: code ${code} (expected ${c.code})${difference ? `, ${difference}` : ''}`);
          }
        }
      });
      assert.deepEqual(failures.slice(0, 10), [], `${failures.length} of ${cases.length * 2} conversions differ`);
    });

    const skipCorpus = needs(corpus, 'the shared corpus', 'corpus') || needs(nativeConvert, 'the native vintrel-convert (build it with the README test command)', 'corpus against native');
    test('writes what the native tool writes for every corpus document', { skip: skipCorpus }, (t) => {
      const folder = scratch(t, `corpus-${build}`);
      const files = rtfFiles(corpus);
      assert.ok(files.length > 0, 'the corpus holds no documents');
      const failures = [];
      files.forEach((file, index) => {
        const native = join(folder, `${index}.native`);
        let nativeCode = 0;
        try {
          execFileSync(nativeConvert, [file, native], { stdio: 'ignore' });
        } catch (error) {
          nativeCode = error.status;
        }
        const expected = readFileSync(native);
        const inMemory = vintrel.convert(readFileSync(file));
        const onFile = join(folder, `${index}.wasm`);
        const onFiles = vintrel.convertFile(file, onFile);
        // Converting one file, the tool exits with the library's result code.
        for (const [how, code, bytes] of [
          ['convert', inMemory.code, inMemory.output],
          ['convertFile', onFiles.code, readFileSync(onFile)],
        ]) {
          const difference = firstDifference(bytes, expected);
          if (code !== nativeCode || difference !== null) {
            failures.push(`${how} ${relative(corpus, file)}: code ${code}, native ${nativeCode}${difference ? `, ${difference}` : ''}`);
          }
        }
      });
      assert.deepEqual(failures.slice(0, 10), [], `${failures.length} of ${files.length * 2} conversions differ`);
    });
  });
}
