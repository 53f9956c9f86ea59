"""Checks tools/serve_client.py: aliases, MIME types, refusals and /report."""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "serve_client.py")


def request(url, data=None, method=None):
    req = urllib.request.Request(url, data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.headers.get("Content-Type"), r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type"), e.read()


class ServeClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = cls.tmp.name
        root = os.path.join(base, "web")
        os.makedirs(os.path.join(root, "sub"))
        files = {"index.html": b"<!doctype html>index", "app.js": b"export {}",
                 "style.css": b"body{}", "demo.mid": b"MThd", "sub/page.html": b"sub"}
        for name, body in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(body)
        with open(os.path.join(base, "secret.txt"), "w") as f:
            f.write("outside")
        os.symlink(os.path.join(base, "secret.txt"), os.path.join(root, "link.txt"))
        cls.report = os.path.join(base, "reports.jsonl")

        cls.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--bind", "127.0.0.1", "--root", root,
             "--report-file", cls.report],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.first_line = cls.proc.stdout.readline()
        cls.base = cls.first_line.strip().removeprefix("serving ")

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=10)
        cls.proc.stdout.close()
        cls.tmp.cleanup()

    def test_announces_its_address_in_one_line(self):
        self.assertRegex(self.first_line, r"^serving http://127\.0\.0\.1:[1-9][0-9]*/\n$")

    def test_cross_origin_isolation_unless_asked_not_to(self):
        for query, isolated in (("", True), ("?report", True), ("?not-isolated&report", False)):
            with self.subTest(query=query):
                with urllib.request.urlopen(self.base + "client" + query, timeout=10) as r:
                    self.assertEqual(r.headers.get("Cross-Origin-Opener-Policy"), "same-origin" if isolated else None)
                    self.assertEqual(r.headers.get("Cross-Origin-Embedder-Policy"), "require-corp" if isolated else None)

    def test_get_requests(self):
        cases = [  # path, status, content type (None: not checked), body (None: not checked)
            ("client", 200, "text/html; charset=utf-8", b"<!doctype html>index"),
            ("client?report", 200, "text/html; charset=utf-8", b"<!doctype html>index"),
            ("", 200, "text/html; charset=utf-8", b"<!doctype html>index"),
            ("app.js", 200, "text/javascript; charset=utf-8", b"export {}"),
            ("style.css", 200, "text/css; charset=utf-8", b"body{}"),
            ("demo.mid", 200, "audio/midi", b"MThd"),
            ("sub/page.html", 200, "text/html; charset=utf-8", b"sub"),
            ("client/", 404, None, None),
            ("sub/", 404, None, None),           # no listings
            ("missing.js", 404, None, None),
            ("..%2fsecret.txt", 403, None, None),
            ("sub/..%2f..%2fsecret.txt", 403, None, None),
            ("link.txt", 403, None, None),       # a symlink out of the root
        ]
        for path, status, ctype, body in cases:
            with self.subTest(path=path):
                got_status, got_type, got_body = request(self.base + path)
                self.assertEqual(got_status, status)
                if ctype is not None:
                    self.assertEqual(got_type, ctype)
                if body is not None:
                    self.assertEqual(got_body, body)
                self.assertNotIn(b"outside", got_body)

    def test_report_appends_one_line_per_post(self):
        bodies = [{"event": "info", "version": "1.1.0"},
                  {"event": "take", "note": "two\nlines"}]
        for body in bodies:
            status, _, _ = request(self.base + "report", json.dumps(body, indent=2).encode())
            self.assertEqual(status, 204)
        self.assertEqual(request(self.base + "report", b"not json")[0], 400)
        self.assertEqual(request(self.base + "other", b"{}")[0], 404)
        with open(self.report, encoding="utf-8") as f:
            self.assertEqual([json.loads(line) for line in f], bodies)


if __name__ == "__main__":
    unittest.main()
