// The ES module entry for Node: the same functions as the CommonJS one.
import vintrel from './index.cjs';

export const { convert, convertFile, convertMany, createConvertStream, resultCodes, VintrelError, BatchRefused, wasmVariant } = vintrel;
export default vintrel;
