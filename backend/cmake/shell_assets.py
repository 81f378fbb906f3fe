#!/usr/bin/env python3
"""Turns the interface's build output into the Qt resource compiled into the window shell.

Every file of dist/ is embedded under /ui. index.html gets the page's content security policy as a
meta tag, with the SHA-256 of each script it loads added to script-src. When dist/ has no
index.html yet, a small placeholder page is embedded so the shell still builds and opens.

Outputs are rewritten only when their content changes, so an unchanged interface rebuilds nothing.
"""
import argparse
import base64
import hashlib
import html
import os
import re
import subprocess
import sys

POLICY = ("default-src 'self'; script-src 'self'{hashes}; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc:; "
          "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'")

PLACEHOLDER_HTML = """<!doctype html>
<html lang="fr">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width,initial-scale=1.0" />
    <title>Zembrol</title>
    <script type="module" crossorigin src="/assets/placeholder.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/placeholder.css">
  </head>
  <body>
    <div id="root"><main data-placeholder="true"><h1>Zembrol</h1>
    <p>L’interface n’a pas été construite : lancez <code>npm run build</code> puis reconstruisez.</p>
    <p>The interface has not been built: run <code>npm run build</code>, then build again.</p></main></div>
  </body>
</html>
"""

PLACEHOLDER_JS = """// Stands in for the interface until it is built: reports ready like the real page does.
const bridge = window.__ZEMBROL__;
requestAnimationFrame(() => requestAnimationFrame(() => {
  if (bridge) bridge.invoke('app_ready').catch(() => {});
}));
"""

PLACEHOLDER_CSS = """body { font: 15px/1.5 system-ui, sans-serif; margin: 0; display: grid; place-items: center;
  min-height: 100vh; background: #f6f7f7; color: #06202a; }
main { max-width: 36rem; padding: 2rem; }
h1 { color: #2ac5a4; }
"""


def write_if_changed(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def script_sources(index_text):
    return re.findall(r"<script\b[^>]*\bsrc=\"([^\"]+)\"", index_text)


def with_policy(index_text, root):
    hashes = ""
    for src in script_sources(index_text):
        rel = src.lstrip("/")
        with open(os.path.join(root, rel), "rb") as f:
            digest = base64.b64encode(hashlib.sha256(f.read()).digest()).decode("ascii")
        hashes += " 'sha256-" + digest + "'"
    policy = POLICY.format(hashes=hashes)
    meta = '<meta http-equiv="Content-Security-Policy" content="' + html.escape(policy, quote=False) + '">'
    # Before anything the page loads: the policy covers only what comes after it.
    for anchor in (r"(<meta charset=[^>]*>)", r"(<head[^>]*>)"):
        text, n = re.subn(anchor, lambda m: m.group(1) + "\n    " + meta, index_text, count=1, flags=re.I)
        if n == 1:
            return text, policy
    sys.exit("shell_assets: index.html has no <head>")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rcc", required=True)
    a = parser.parse_args()

    out = os.path.abspath(a.out)
    stage = os.path.join(out, "stage")
    files = {}  # resource path -> file on disk
    dist = os.path.abspath(a.dist)
    if os.path.isfile(os.path.join(dist, "index.html")):
        for top, dirs, names in os.walk(dist):
            dirs.sort()
            for name in sorted(names):
                full = os.path.join(top, name)
                files[os.path.relpath(full, dist).replace(os.sep, "/")] = full
        root = dist
    else:
        root = os.path.join(stage, "placeholder")
        for rel, text in (("index.html", PLACEHOLDER_HTML), ("assets/placeholder.js", PLACEHOLDER_JS),
                          ("assets/placeholder.css", PLACEHOLDER_CSS)):
            write_if_changed(os.path.join(root, rel), text)
            files[rel] = os.path.join(root, rel)

    with open(files["index.html"], encoding="utf-8") as f:
        index_text, policy = with_policy(f.read(), root)
    staged_index = os.path.join(stage, "index.html")
    write_if_changed(staged_index, index_text)
    files["index.html"] = staged_index

    qrc = ['<!DOCTYPE RCC><RCC version="1.0">', '<qresource prefix="/ui">']
    for rel in sorted(files):
        qrc.append('  <file alias="%s">%s</file>' % (html.escape(rel), html.escape(files[rel])))
    qrc += ["</qresource>", "</RCC>", ""]
    qrc_path = os.path.join(out, "zembrol_ui.qrc")
    write_if_changed(qrc_path, "\n".join(qrc))
    write_if_changed(os.path.join(out, "policy.txt"), policy + "\n")

    # Format 1 carries no file times, so the same files always give the same source.
    generated = os.path.join(out, "zembrol_ui.cpp.new")
    subprocess.run([a.rcc, "--format-version", "1", "--name", "zembrol_ui", "-o", generated, qrc_path], check=True)
    with open(generated, "rb") as f:
        write_if_changed(os.path.join(out, "zembrol_ui.cpp"), f.read())
    os.remove(generated)


if __name__ == "__main__":
    main()
