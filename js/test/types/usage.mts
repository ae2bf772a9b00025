// Compiled by types.test.mjs with tsc --noEmit --strict, as an ES module: what a TypeScript
// user writes must type-check, and each line marked @ts-expect-error must be refused.
import vintrel, { BatchRefused, convert, convertFile, convertMany, createConvertStream, resultCodes, VintrelError, type BatchReport, type Converted } from 'vintrel';
import { load, type Vintrel } from 'vintrel/browser';

const bytes = new Uint8Array([123, 92, 114, 116, 102, 49, 125]);
const converted: Converted = convert(bytes, { check: false, onProgress: (read: number, total: number) => void (read + total) });
const code: number = converted.code;
const name: string = converted.name;
const output: Uint8Array = converted.output;
convert(bytes.buffer);
convert(new DataView(bytes.buffer));
const file: { code: number; name: string } = convertFile('a.rtf', new URL('file:///tmp/b.txt'), { check: true });
const many: Promise<BatchReport[]> = convertMany([['a.rtf', 'b.txt'], { input: 'c.rtf', output: 'd.txt' }], { workers: 2 });
many.then((reports) => reports.map((report) => [report.status, report.result, report.reason ?? '', report.bytes, report.seconds]));
const folder: Promise<BatchReport[]> = convertMany(['a.rtf', 'in'], 'out', { suffix: '.md', skipExisting: true, workers: 2 });
folder.catch((error: unknown) => (error instanceof BatchRefused ? error.lines.join('\n') : ''));
const first: string = resultCodes[0].meaning;
try {
  convert(bytes, { check: true });
} catch (error) {
  if (error instanceof VintrelError) {
    const details: [number, string, string, Uint8Array | undefined] = [error.code, error.name, error.meaning, error.output];
    void details;
  }
}
vintrel.convert(bytes);
vintrel.convertMany([['a.rtf', 'b.txt']]);
const stream = createConvertStream({ check: true });
stream.on('result', (result: { code: number; name: string }) => void result);
stream.end(bytes);
const streamed: number | undefined = stream.result?.code;
load({ variant: 'scalar' }).then((loaded: Vintrel) => loaded.convert(bytes).output.length);

// @ts-expect-error a string is not bytes
convert('{\\rtf1 text}');
// @ts-expect-error the pool takes pairs
convertMany(['a.rtf']);
// @ts-expect-error results are read only
resultCodes[0].code = 5;
// @ts-expect-error there are two builds
load({ variant: 'fast' });

// @ts-expect-error a folder's options have no such member
convertMany(['a.rtf'], 'out', { suffixes: '.md' });

void [code, name, output, file, first, streamed];
