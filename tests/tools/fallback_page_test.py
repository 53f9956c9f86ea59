"""The installed page (built from web/ by its build) stays self-contained
under a strict Content Security Policy: it is ASCII only, its inline script and
style are allowed by hash, nothing by 'unsafe-inline' or 'unsafe-eval' (only
WebAssembly may be compiled), and it names no outside resource."""
import base64
import hashlib
import os
import re
import sys

PAGE = os.path.join(os.path.dirname(__file__), "..", "..", "web", "dist-offline", "webviewplugin-gui-fallback.html")


def hash_of(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


def main():
    with open(PAGE, encoding="utf-8") as f:
        html = f.read()
    policy = re.search(r'http-equiv="Content-Security-Policy"\s+content="([^"]*)"', html).group(1)
    directives = {d.split()[0]: d.split()[1:] for d in (p.strip() for p in policy.split(";")) if d}
    scripts = re.findall(r"<script>(.*?)</script>", html, re.S)
    styles = re.findall(r"<style>(.*?)</style>", html, re.S)

    needed = {"script-src": [hash_of(s) for s in scripts] + ["'wasm-unsafe-eval'"],
              "style-src": [hash_of(s) for s in styles]}
    problems = []
    if not html.isascii():
        problems.append("ASCII only: the web view decodes the app's resources as windows-1252")
    if directives.get("default-src") != ["'none'"]:
        problems.append("default-src must be 'none'")
    for name, hashes in needed.items():
        if directives.get(name) != hashes:
            problems.append(f"{name} must be {' '.join(hashes)}, is {' '.join(directives.get(name, []))}")
    if "'unsafe-inline'" in policy or "'unsafe-eval'" in policy:
        problems.append("no 'unsafe-inline' or 'unsafe-eval'")
    markup = re.sub(r"<(script|style)\b[^>]*>.*?</\1>", "", html, flags=re.S)
    if re.search(r"<script[^>]+src=|<link[^>]+href=|\son\w+=", markup):
        problems.append("no outside scripts, style sheets or inline event handlers")
    if problems:
        sys.exit("fallback page: " + "; ".join(problems))
    print("fallback page policy ok")


if __name__ == "__main__":
    main()
