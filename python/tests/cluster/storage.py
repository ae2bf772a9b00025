"""A small HTTP file store for the cluster tests: GET of a file or of a folder (a page of
links, folders ending in "/"), HEAD, and PUT of a whole file, which is received into ROOT/.uploads/
and renamed into place when complete, so that a reader never sees half an upload, also when
the sender is lost part-way.

    python3 storage.py ROOT HOST PORT [PROCESSES]

PROCESSES serving processes (1 by default) share the port, so that the store keeps up with
several hosts; they are one process group with the first. While ROOT/.uploads/write-limit holds
a number, a PUT of more bytes than that fails (507, as a full disk would) and stores nothing.
With VINTREL_STORE_DELAY_MS set, every answer waits that many milliseconds first, as one from a
store across a network does (the requests waiting side by side, as on a network).
"""

import asyncio
import html
import os
import sys
import tempfile
from urllib.parse import quote

from aiohttp import web

UPLOADS = ".uploads"


def main():
    root, host, port = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    uploads = os.path.join(root, UPLOADS)
    os.makedirs(uploads, exist_ok=True)

    def local(request):
        # Links are followed (a benchmark links its documents in), ".." is not. The path is
        # unquoted already: "pct%2541.rtf" names "pct%41.rtf".
        path = os.path.normpath(os.path.join(root, request.match_info["path"]))
        if path != root and not path.startswith(root + os.sep):
            raise web.HTTPForbidden()
        return path

    async def get(request):
        path = local(request)
        if os.path.isdir(path):
            if not request.path.endswith("/"):
                raise web.HTTPMovedPermanently(request.path + "/")
            links = []
            for name in sorted(set(os.listdir(path)) - {UPLOADS}):
                shown = name + ("/" if os.path.isdir(os.path.join(path, name)) else "")
                links.append('<a href="%s">%s</a>' % (quote(shown), html.escape(shown)))
            return web.Response(text="<html><body>%s</body></html>" % "\n".join(links),
                                content_type="text/html")  # fmt: skip
        if not os.path.isfile(path):
            raise web.HTTPNotFound()
        return web.FileResponse(path)

    async def put(request):
        path = local(request)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            with open(os.path.join(uploads, "write-limit")) as file:
                limit = int(file.read())
        except FileNotFoundError:
            limit = None
        descriptor, temporary = tempfile.mkstemp(dir=uploads)
        try:
            with os.fdopen(descriptor, "wb") as file:
                async for chunk in request.content.iter_chunked(1 << 16):
                    file.write(chunk)
                    if limit is not None and file.tell() > limit:
                        os.remove(temporary)
                        raise web.HTTPInsufficientStorage()
            os.replace(temporary, path)
        except BaseException:
            if os.path.exists(temporary):
                os.remove(temporary)
            raise
        return web.Response(status=201)

    delay = float(os.environ.get("VINTREL_STORE_DELAY_MS") or 0) / 1000

    @web.middleware
    async def distant(request, handler):
        await asyncio.sleep(delay)
        return await handler(request)

    app = web.Application(client_max_size=1 << 30, middlewares=[distant] if delay else [])
    app.router.add_get("/{path:.*}", get)  # and HEAD
    app.router.add_route("PUT", "/{path:.*}", put)
    for _ in range(int(sys.argv[4]) - 1 if len(sys.argv) > 4 else 0):
        if os.fork() == 0:
            break
    web.run_app(app, host=host, port=port, print=None, access_log=None, reuse_port=True)


if __name__ == "__main__":
    main()
