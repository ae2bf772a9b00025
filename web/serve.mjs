// Serves the playground page and the package's module on 127.0.0.1 (never on other addresses):
//   node web/serve.mjs [PORT]        then open http://127.0.0.1:PORT/web/
// Only web/ and js/ of the source tree are served; build the module first (js/README.md).
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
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
};

function handle(request, response) {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname === '/' || url.pathname === '/web') {
    response.writeHead(302, { location: '/web/' });
    response.end();
    return;
  }
  let path = normalize(join(root, decodeURIComponent(url.pathname)));
  const top = path.slice(root.length + 1).split(sep)[0];
  if (!path.startsWith(root + sep) || !served.includes(top) || path.includes(`${sep}node_modules${sep}`)) {
    response.writeHead(404).end('not found');
    return;
  }
  try {
    if (statSync(path).isDirectory()) path = join(path, 'index.html');
    const size = statSync(path).size;
    response.writeHead(200, { 'content-type': types[extname(path)] || 'application/octet-stream', 'content-length': size, 'cache-control': 'no-store' });
    createReadStream(path).pipe(response);
  } catch {
    response.writeHead(404).end('not found');
  }
}

/** Starts the server on 127.0.0.1; resolves to { server, url }. Port 0 takes a free one. */
export function start(port = 8080) {
  return new Promise((resolvePromise, reject) => {
    const server = createServer(handle);
    server.on('error', reject);
    server.listen(port, '127.0.0.1', () => resolvePromise({ server, url: `http://127.0.0.1:${server.address().port}/web/` }));
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { url } = await start(Number(process.argv[2] || 8080));
  console.log(`vintrel playground: ${url}`);
}
