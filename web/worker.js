// The page's Web Worker: loads the module once, tells the page whether it is ready ({ ready }
// or { unavailable }), and converts what the page sends, posting the progress of reading and of
// converting while it works. The module is imported here rather than at the top, so that a
// module that cannot be fetched or compiled is reported as a message, never as silence.

const describe = (error) => String(error && error.message ? error.message : error);

/**
 * The markup on a buffer of fixed length: the page's decoder and Blob refuse a view on a
 * resizable buffer, which the module may hand out as the markup grows in place.
 */
function fixedLength(view) {
  if (!view.buffer.resizable) return view;
  if (typeof view.buffer.transferToFixedLength !== 'function') return view.slice();
  const { byteOffset, length } = view;
  return new Uint8Array(view.buffer.transferToFixedLength(byteOffset + length), byteOffset, length);
}

const starting = import('../js/browser.mjs').then(async ({ load, resultCodes }) => ({ vintrel: await load(), resultCodes }));
starting.then(
  ({ vintrel }) => self.postMessage({ ready: true, variant: vintrel.variant }),
  (error) => self.postMessage({ unavailable: describe(error) }),
);

self.onmessage = async ({ data }) => {
  const { id } = data;
  let module;
  try {
    module = await starting;
  } catch (error) {
    self.postMessage({ id, unavailable: describe(error) });
    return;
  }
  try {
    const { vintrel, resultCodes } = module;
    let bytes = data.bytes;
    if (data.file) {
      self.postMessage({ id, stage: 'reading', done: 0, total: data.file.size });
      bytes = new Uint8Array(await data.file.arrayBuffer());
    }
    const started = performance.now();
    const utf8 = Boolean(data.utf8);
    const result = vintrel.convert(bytes, {
      utf8,
      onProgress: (done, total) => self.postMessage({ id, stage: 'converting', done, total }),
    });
    const seconds = (performance.now() - started) / 1000;
    const output = fixedLength(result.output);
    const { meaning } = resultCodes[result.code] || { meaning: 'a result code newer than this page' };
    // The first bytes of the document, for the code page it names.
    const head = bytes.subarray(0, 4096).slice();
    self.postMessage(
      { id, finished: true, code: result.code, name: result.name, meaning, output, seconds, size: bytes.length, head, variant: vintrel.variant, utf8 },
      [output.buffer],
    );
  } catch (error) {
    self.postMessage({ id, failed: describe(error) });
  }
};
