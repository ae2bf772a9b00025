// Compiled by types.test.mjs with tsc --noEmit --strict, as a CommonJS module: require() gives
// the names of the entry and no default export (index.cjs has none).
import vintrel = require('vintrel');
import { convert, convertMany, resultCodes, type BatchReport } from 'vintrel';

const bytes = new Uint8Array([123, 92, 114, 116, 102, 49, 125]);
const code: number = vintrel.convert(bytes).code;
const output: Uint8Array = convert(bytes).output;
const many: Promise<BatchReport[]> = convertMany([['a.rtf', 'b.txt']], { workers: 1 });
const meaning: string = resultCodes[0].meaning;
// @ts-expect-error the CommonJS entry has no default export
vintrel.default.convert(bytes);

void [code, output, many, meaning];
