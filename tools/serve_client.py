#!/usr/bin/env python3
"""Serves the reference client page (web/dist, built from web/) for development, demos and tests.

The app loads its client page from a path named /client, so that path answers
with index.html; page assets resolve from / because /client has no trailing
slash. With --report-file, a page can POST JSON to /report and each body is
appended to that file as one line, so a test can read what the page saw; with
--upload-file, a page can POST one large body (an export text) to /upload.
"""
import argparse
import json
import os
import sys
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

MIME_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".mid": "audio/midi",
    ".midi": "audio/midi",
    ".flac": "audio/flac",
    ".wav": "audio/wav",
    ".wasm": "application/wasm",
}
ALIASES = {"/": "/index.html", "/client": "/index.html"}
MAX_REPORT_BYTES = 1 << 20
MAX_UPLOAD_BYTES = 1 << 30


class Handler(BaseHTTPRequestHandler):
    root = ""           # real path of the served folder
    report_file = None  # where /report bodies go, or None
    upload_file = None  # where the body POSTed to /upload goes, or None
    report_lock = threading.Lock()

    def send_plain(self, status, text=None):
        body = (text or status.phrase).encode() + b"\n"
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def resolve(self):
        """Maps the request path to a file inside root, or returns an HTTP status."""
        path = unquote(urlsplit(self.path).path)
        path = ALIASES.get(path, path)
        if "\0" in path or not path.startswith("/"):
            return HTTPStatus.BAD_REQUEST
        # realpath also follows symlinks, so a link can't lead out of root either.
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if os.path.commonpath([full, self.root]) != self.root:
            return HTTPStatus.FORBIDDEN
        if not os.path.isfile(full):  # folders included: there are no listings
            return HTTPStatus.NOT_FOUND
        return full

    def do_GET(self):
        # "?delay=<seconds>" holds the answer back (at most 30 s): a test page can
        # then keep a navigation pending.
        delay = parse_qs(urlsplit(self.path).query).get("delay", ["0"])[0]
        if delay.isdigit():
            time.sleep(min(int(delay), 30))
        target = self.resolve()
        if isinstance(target, HTTPStatus):
            return self.send_plain(target)
        try:
            with open(target, "rb") as f:
                body = f.read()
        except OSError:
            return self.send_plain(HTTPStatus.NOT_FOUND)
        ext = os.path.splitext(target)[1].lower()
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", MIME_TYPES.get(ext, "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")  # edits show up on reload
        self.send_header("X-Content-Type-Options", "nosniff")
        # Cross-origin isolation: the transcriber may then share memory
        # between WebAssembly threads. "?not-isolated" leaves it out, for a
        # test of a page without it.
        if "not-isolated" not in parse_qs(urlsplit(self.path).query, keep_blank_values=True):
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        # Under that policy a page of another origin (a test's foreign frame)
        # may still embed what this server serves.
        self.send_header("Cross-Origin-Resource-Policy", "cross-origin")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_HEAD = do_GET

    def do_POST(self):
        path = urlsplit(self.path).path
        if path == "/upload" and self.upload_file is not None:
            return self.receive_upload()
        if path != "/report" or self.report_file is None:
            return self.send_plain(HTTPStatus.NOT_FOUND)
        length = self.body_length(MAX_REPORT_BYTES)
        if length is None:
            return
        try:
            report = json.loads(self.rfile.read(length))
        except ValueError:
            return self.send_plain(HTTPStatus.BAD_REQUEST, "body is not JSON")
        # Re-encoded compactly so that every report is exactly one line.
        line = json.dumps(report, ensure_ascii=False, separators=(",", ":")) + "\n"
        with self.report_lock, open(self.report_file, "a", encoding="utf-8") as f:
            f.write(line)
        self.send_response(HTTPStatus.NO_CONTENT)
        self.end_headers()

    def body_length(self, limit):
        """The request body's length, or None after refusing a missing or too large one."""
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self.send_plain(HTTPStatus.LENGTH_REQUIRED)
            return None
        if not 0 <= length <= limit:
            self.send_plain(HTTPStatus.REQUEST_ENTITY_TOO_LARGE)
            return None
        return length

    def receive_upload(self):
        """Stores a large body (a test page's export text) as it came."""
        length = self.body_length(MAX_UPLOAD_BYTES)
        if length is None:
            return
        with open(self.upload_file + ".part", "wb") as f:
            remaining = length
            while remaining > 0:
                chunk = self.rfile.read(min(remaining, 1 << 20))
                if not chunk:
                    return self.send_plain(HTTPStatus.BAD_REQUEST, "body ended early")
                f.write(chunk)
                remaining -= len(chunk)
        os.replace(self.upload_file + ".part", self.upload_file)
        self.send_response(HTTPStatus.NO_CONTENT)
        self.end_headers()

    def log_message(self, fmt, *args):
        # stdout carries only the "serving" line; the request log goes to stderr.
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8000, help="0 picks a free port")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--root", default=os.path.join(here, "..", "web", "dist"))
    parser.add_argument("--report-file", help="append JSON POSTed to /report here")
    parser.add_argument("--upload-file", help="store the body POSTed to /upload here (for tests)")
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    if not os.path.isdir(root):
        parser.error(f"no such folder: {args.root}")
    Handler.root = root
    Handler.report_file = os.path.abspath(args.report_file) if args.report_file else None
    Handler.upload_file = os.path.abspath(args.upload_file) if args.upload_file else None

    server = ThreadingHTTPServer((args.bind, args.port), Handler)
    server.daemon_threads = True
    host, port = server.server_address[:2]
    print(f"serving http://{host}:{port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
