// createConvertStream: RTF written in chunks of any size gives the bytes and the result that
// convert() gives for the whole document.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Readable, Writable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { describe, test } from 'node:test';
import { VintrelError, convert, createConvertStream } from '../index.mjs';
import { corpus, needs, rtfFiles } from './helpers.mjs';

/** Streams bytes in pieces of size; resolves to { code, name, output }. */
async function streamed(bytes, size, options) {
  const pieces = [];
  for (let at = 0; at < bytes.length; at += size) pieces.push(bytes.subarray(at, at + size));
  const stream = createConvertStream(options);
  let result = null;
  stream.on('result', (given) => (result = given));
  const parts = [];
  await pipeline(Readable.from(pieces), stream, new Writable({ write: (chunk, encoding, done) => (parts.push(chunk), done()) }));
  return { ...result, output: Buffer.concat(parts), property: stream.result };
}

const documents = [
  ['a document with a table', Buffer.from('{\\rtf1 \\trowd\\clvmgf\\cellx300\\cellx600\\intbl A\\cell B\\cell\\row\\trowd\\clvmrg\\cellx300\\cellx600\\intbl \\cell D\\cell\\row\\pard E\\par}', 'latin1')],
  ['an unclosed group', Buffer.from('{\\rtf1 still {\\b open', 'latin1')],
  ['a control word cut by the end', Buffer.from('{\\rtf1 end\\', 'latin1')],
  // The library stops reading at the fault: the rest, more than the shared buffer holds, is
  // never taken from it and must be dropped.
  ['a document that ends early, with 3 MiB after its end', Buffer.from(`{\\rtf1 x}}${'y'.repeat(3 << 20)}`, 'latin1')],
  ['a document that ends early, with 100 KiB after its end', Buffer.from(`{\\rtf1 x}}${'y'.repeat(100 << 10)}`, 'latin1')],
  ['3 MB of formatted text', Buffer.from(`{\\rtf1 ${'some \\b bold\\b0  and \\i italic\\i0  text\\par\n'.repeat(80000)}}`, 'latin1')],
];

describe('createConvertStream', () => {
  for (const [what, bytes] of documents) {
    test(`gives what convert gives for ${what}, in chunks of any size`, async () => {
      const whole = convert(bytes);
      for (const size of [1, 7, 4096, (1 << 20) + 3, bytes.length]) {
        if (size === 1 && bytes.length > 1e5) continue; // a byte a time takes long for 3 MB
        const result = await streamed(bytes, size);
        assert.equal(result.code, whole.code, `chunks of ${size}`);
        assert.equal(result.name, whole.name);
        assert.deepEqual(result.property, { code: whole.code, name: whole.name });
        assert.ok(result.output.equals(Buffer.from(whole.output)), `chunks of ${size}: the bytes differ`);
      }
    });
  }

  test('gives what convert gives for the corpus documents', { skip: needs(corpus, 'the shared corpus', 'stream over the corpus') }, async () => {
    for (const file of rtfFiles(corpus).slice(0, 60)) {
      const bytes = readFileSync(file);
      const whole = convert(bytes);
      const result = await streamed(bytes, 1000);
      assert.equal(result.code, whole.code, file);
      assert.ok(result.output.equals(Buffer.from(whole.output)), file);
    }
  });

  test('fails with a VintrelError at the end when asked to check, after the markup', async () => {
    const stream = createConvertStream({ check: true });
    const parts = [];
    stream.on('data', (chunk) => parts.push(chunk));
    const failed = new Promise((resolve) => stream.on('error', resolve));
    stream.end(Buffer.from('{\\rtf1 open', 'latin1'));
    const error = await failed;
    assert.ok(error instanceof VintrelError);
    assert.equal(error.code, 3);
    assert.ok(Buffer.concat(parts).toString('latin1').endsWith('open'));
  });

  test('refuses chunks that are not bytes or text, and stops its thread when destroyed', async () => {
    const stream = createConvertStream();
    const failed = new Promise((resolve) => stream.on('error', resolve));
    assert.throws(() => stream.write(42), TypeError);
    stream.write(Buffer.from('{\\rtf1 half a docu', 'latin1'));
    stream.destroy(new Error('given up'));
    assert.equal((await failed).message, 'given up');
    // The thread waits for input that never comes; a thread left running would keep this
    // process alive, and the test run would not end.
    await stream.worker.terminate();
  });
});
