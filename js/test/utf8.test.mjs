// The UTF-8 form of the markup through each way in: convert, convertFile, convertMany and the
// stream, with { utf8: true }, beside the byte form of the same documents.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pipeline } from 'node:stream/promises';
import { Readable, Writable } from 'node:stream';
import { describe, test } from 'node:test';
import { convert, convertFile, convertMany, createConvertStream } from '../index.mjs';
import { scratch } from './helpers.mjs';

const tags =
  '{~F:Bold=FALSE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}{~F:Size=12}{~F:Name="Arial",sans-serif}{~F:Color=#000000}';
// [document, the UTF-8 form's text, the byte form's text (latin1)]
const examples = [
  ['{\\rtf1\\ansi caf\\u233?}', 'caf\u00e9', 'caf?'],
  ["{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", '\u041f\u0440\u0438', '\xcf\xf0\xe8'],
  ["{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3\\'ba\\'c3}", '\u4f60\u597d', '\xc4\xe3\xba\xc3'],
  ['{\\rtf1 \\u-10179?\\u-8704?}', '\u{1F600}', '??'],
];
const utf8Of = (text) => Buffer.from(tags + text, 'utf8');
const bytesOf = (text) => Buffer.from(tags + text, 'latin1');

describe('utf8', () => {
  test('convert gives either form', () => {
    for (const [document, text, byteText] of examples) {
      assert.deepEqual(Buffer.from(convert(Buffer.from(document, 'latin1'), { utf8: true }).output), utf8Of(text));
      assert.deepEqual(Buffer.from(convert(Buffer.from(document, 'latin1')).output), bytesOf(byteText));
    }
    const open = convert(Buffer.from("{\\ansicpg1251 \\'cf", 'latin1'), { utf8: true });
    assert.equal(open.code, 3);
    assert.deepEqual(Buffer.from(open.output), utf8Of('\u041f'));
  });

  test('convertFile, convertMany and the stream', async (t) => {
    const folder = scratch(t, 'utf8');
    const inputs = examples.map(([document], index) => {
      const input = join(folder, `doc${index}.rtf`);
      writeFileSync(input, Buffer.from(document, 'latin1'));
      return input;
    });
    for (const [index, [, text]] of examples.entries()) {
      const output = join(folder, `doc${index}.utf8`);
      assert.equal(convertFile(inputs[index], output, { utf8: true }).code, 0);
      assert.deepEqual(readFileSync(output), utf8Of(text));
    }
    const out = join(folder, 'out');
    mkdirSync(out);
    const reports = await convertMany(inputs, out, { utf8: true, workers: 2 });
    assert.deepEqual(reports.map((report) => report.result), [0, 0, 0, 0]);
    for (const [index, [, text]] of examples.entries()) assert.deepEqual(readFileSync(join(out, `doc${index}.txt`)), utf8Of(text));

    for (const [document, text] of examples) {
      const chunks = [];
      await pipeline(
        Readable.from([Buffer.from(document, 'latin1')]),
        createConvertStream({ utf8: true }),
        new Writable({
          write(chunk, encoding, done) {
            chunks.push(chunk);
            done();
          },
        }),
      );
      assert.deepEqual(Buffer.concat(chunks), utf8Of(text));
    }
  });
});
