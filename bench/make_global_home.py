#!/usr/bin/env python3
"""Builds the fixture home of bench/global-cleanup: about 30,000 files in browser, thumbnail and
developer caches, 100 other entries of ~/.cache, the user folders and a few projects under git.
The same tree for the same argument every time (fixed seed)."""
import os
import random
import subprocess
import sys

home = sys.argv[1]
rng = random.Random(15)


def files(folder, count, low=512, high=8192, prefix="f"):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, f"{prefix}{i:05d}"), "wb") as f:
            f.write(b"z" * rng.randint(low, high))


def spread(folder, count, width=4):
    """`count` files over a two-level tree of `width` × `width` folders."""
    per = max(1, count // (width * width))
    for a in range(width):
        for b in range(width):
            files(os.path.join(folder, f"d{a}", f"e{b}"), per)


cache = os.path.join(home, ".cache")
# Browsers: only their cache folders, which both tools clean whole.
files(os.path.join(cache, "google-chrome/Default/Cache/Cache_Data"), 3000)
files(os.path.join(cache, "chromium/Default/Cache/Cache_Data"), 2000)
files(os.path.join(cache, "mozilla/firefox/k3x9.default-esr/cache2/entries"), 3000)
files(os.path.join(cache, "thumbnails/normal"), 2500, 2048, 16384)
files(os.path.join(cache, "thumbnails/large"), 1500, 8192, 32768)
# 100 other entries of the cache folder: folders of files, and a few plain files.
for i in range(100):
    name = os.path.join(cache, f"app-{i:03d}")
    if i % 10 == 9:
        with open(name + ".bin", "wb") as f:
            f.write(b"c" * rng.randint(1024, 65536))
    else:
        spread(name, 64)
# Developer caches, inside the cache folder and beside it.
spread(os.path.join(cache, "pip/http"), 1000)
spread(os.path.join(cache, "yarn/v6"), 1000)
spread(os.path.join(cache, "go-build"), 800)
spread(os.path.join(home, ".npm/_cacache/content-v2"), 1500)
spread(os.path.join(home, ".gradle/caches/modules-2"), 1000)
spread(os.path.join(home, ".cargo/registry/cache/index"), 500)
# The user's own folders and projects, which the cache categories must leave alone.
for folder, n in (("Documents", 800), ("Downloads", 600), ("Desktop", 200), ("Pictures", 400)):
    spread(os.path.join(home, folder), n)
for p in range(5):
    project = os.path.join(home, "Projects", f"project-{p}")
    files(os.path.join(project, "src"), 80, prefix="mod")
    spread(os.path.join(project, "node_modules"), 320)
    with open(os.path.join(project, "package.json"), "w") as f:
        f.write('{"name": "p"}\n')
    subprocess.run(["git", "init", "-q", project], check=True)
