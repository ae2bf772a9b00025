// Types of the vintrel package for import in Node: the names of index.d.cts, and the whole
// CommonJS entry as the default export, as index.mjs gives them.
import * as vintrel from './index.cjs';

export * from './index.cjs';
export default vintrel;
