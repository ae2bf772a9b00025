// Serves the playground page and the package's module on 127.0.0.1 (never on other addresses):
//   node web/serve.mjs [PORT]        then open http://127.0.0.1:PORT/web/
// Only regular files under web/ and js/ of the source tree are served (never node_modules);
// build the module first (js/README.md). Every request gets an answer and none ends the server:
// a malformed path is 400, a request whose Host is not this server's address is 403 (a page of
// another site whose name was pointed at 127.0.0.1 reads nothing), a missing file or a folder is
// 404, a method other than GET and HEAD is 405, a file that cannot be opened or read is 500, and
// a file that fails or shrinks part way through its body ends that one connection. The page
// itself is sent under a content security policy that runs only its own scripts.
import { constants, promises as fsPromises, realpathSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const defaultRoot = resolve(fileURLToPath(new URL('..', import.meta.url)));
const served = ['web', 'js'];
const types = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.cjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.png': 'image/png',
  '.rtf': 'application/rtf',
  '.md': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};
const common = { 'cache-control': 'no-store', 'x-content-type-options': 'nosniff' };
// The page runs only its own scripts and the module, even if a text of a document ever reached
// it as HTML; blob: is where its download of the markup lives.
const pagePolicy = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'self'",
  "img-src 'self' data: blob:",
  "connect-src 'self' blob:",
  "object-src 'none'",
  "base-uri 'none'",
  "frame-ancestors 'none'",
].join('; ');

class Refusal extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

function answer(response, status, text) {
  if (response.headersSent) {
    response.destroy();
    return;
  }
  response.writeHead(status, { ...common, 'content-type': 'text/plain; charset=utf-8', 'content-length': Buffer.byteLength(text) + 1 });
  response.end(`${text}\n`);
}

/** The parts of the request's path, decoded; a Refusal for a path that names nothing here. */
function partsOf(target) {
  if (!target.startsWith('/')) throw new Refusal(400, 'bad request: the path must start with /');
  const path = target.split(/[?#]/, 1)[0];
  let parts;
  try {
    parts = path.split('/').slice(1).map(decodeURIComponent);
  } catch {
    throw new Refusal(400, 'bad request: a malformed escape in the path');
  }
  for (const part of parts) {
    if (part.includes('\0') || part.includes('/') || part.includes('\\')) throw new Refusal(400, 'bad request: a forbidden character in the path');
    if (part === '.' || part === '..') throw new Refusal(400, 'bad request: a relative step in the path');
  }
  if (!served.includes(parts[0]) || parts.includes('node_modules')) throw new Refusal(404, 'not found');
  return parts;
}

/** Opens path for reading without blocking on a FIFO or a device; resolves to { handle, stat }. */
async function openFile(open, path) {
  let handle;
  try {
    handle = await open(path, constants.O_RDONLY | constants.O_NONBLOCK);
  } catch (error) {
    if (['ENOENT', 'ENOTDIR', 'ENAMETOOLONG', 'ELOOP'].includes(error.code)) throw new Refusal(404, 'not found');
    throw new Refusal(500, `cannot open the file (${error.code || error.message})`);
  }
  try {
    return { handle, stat: await handle.stat() };
  } catch (error) {
    await handle.close().catch(() => {});
    throw new Refusal(500, `cannot read the file (${error.code || error.message})`);
  }
}

function handler({ root, open, hosts }) {
  const folders = served.map((top) => join(root, top) + sep);
  const allowed = (path) => folders.some((folder) => (path + sep).startsWith(folder)) && !path.slice(root.length).split(sep).includes('node_modules');
  return async (request, response) => {
    let handle = null;
    try {
      if (!hosts.has(String(request.headers.host || '').toLowerCase())) throw new Refusal(403, 'forbidden: this server answers only to its own address');
      if (request.method !== 'GET' && request.method !== 'HEAD') {
        response.setHeader('allow', 'GET, HEAD');
        throw new Refusal(405, 'method not allowed');
      }
      const target = request.url || '';
      const bare = target.split(/[?#]/, 1)[0];
      if (bare === '/' || bare === '/web') {
        response.writeHead(302, { ...common, location: '/web/' });
        response.end();
        return;
      }
      const parts = partsOf(target);
      // The real path, so that a link leading out of the served folders names nothing here.
      let path = await fsPromises.realpath(join(root, ...parts)).catch(() => null);
      if (path === null || !allowed(path)) throw new Refusal(404, 'not found');
      let opened = await openFile(open, path);
      handle = opened.handle;
      if (opened.stat.isDirectory()) {
        await handle.close();
        handle = null;
        path = await fsPromises.realpath(join(path, 'index.html')).catch(() => null);
        if (path === null || !allowed(path)) throw new Refusal(404, 'not found');
        opened = await openFile(open, path);
        handle = opened.handle;
      }
      if (!opened.stat.isFile()) throw new Refusal(404, 'not found');
      const size = opened.stat.size;
      const type = types[extname(path).toLowerCase()] || 'application/octet-stream';
      const policy = type.startsWith('text/html') ? { 'content-security-policy': pagePolicy } : {};
      response.writeHead(200, { ...common, ...policy, 'content-type': type, 'content-length': size });
      if (request.method === 'HEAD' || size === 0) {
        response.end();
        return;
      }
      // The stream owns the handle from here; a file that shrank since it was opened ends the
      // connection, since the length already sent can no longer be kept.
      const stream = handle.createReadStream({ start: 0, end: size - 1, autoClose: true });
      handle = null;
      stream.pipe(response, { end: false });
      stream.on('end', () => (stream.bytesRead === size ? response.end() : response.destroy()));
      stream.on('error', () => response.destroy());
      response.on('close', () => stream.destroy());
    } catch (error) {
      if (error instanceof Refusal) answer(response, error.status, error.message);
      else answer(response, 500, `internal error: ${error.message}`);
    } finally {
      if (handle) await handle.close().catch(() => {});
    }
  };
}

/**
 * Starts the server on 127.0.0.1; resolves to { server, url }. options: a port number, or
 * { port, root, open }: port 0 takes a free one; root is the folder holding web/ and js/ (the
 * source tree by default); open replaces fs.promises.open, for tests that fail a file on purpose.
 */
export function start(options = 8080) {
  const { port = 8080, root = defaultRoot, open = fsPromises.open } = typeof options === 'object' ? options : { port: options };
  return new Promise((resolvePromise, reject) => {
    const hosts = new Set();
    let server;
    try {
      server = createServer(handler({ root: realpathSync(root), open, hosts }));
    } catch (error) {
      reject(error);
      return;
    }
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      const bound = server.address().port;
      hosts.add(`127.0.0.1:${bound}`);
      hosts.add(`localhost:${bound}`);
      resolvePromise({ server, url: `http://127.0.0.1:${bound}/web/` });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const argument = process.argv[2] ?? '8080';
  const port = Number(argument);
  if (!/^\d+$/.test(argument) || port > 65535) {
    console.error(`usage: node web/serve.mjs [PORT]   (PORT from 0 to 65535, not ${JSON.stringify(argument)})`);
    process.exit(2);
  }
  const { url } = await start(port);
  console.log(`vintrel playground: ${url}`);
}
