#!/usr/bin/env python3
"""Builds the deterministic tree that bench/scan measures.

The same seed always gives the same folders, names, sizes and links, so figures taken on
different days compare. Most files are small or sparse, so the tree builds in seconds and takes
little real space; a few real large files feed the large-file list.
"""
import os
import random
import sys

FOLDERS = 15_000
FILES = 200_000
MAX_DEPTH = 9
LARGE_REAL = 12          # files of 10-11 MiB with real data blocks
HARD_LINKS = 300
SYMLINKS = 300
EXTENSIONS = ["txt", "log", "jpg", "png", "c", "h", "cpp", "hpp", "py", "js", "ts", "json", "xml", "html",
              "css", "md", "pdf", "zip", "gz", "tar", "so", "o", "a", "mp3", "mp4", "mkv", "wav", "csv",
              "db", "sqlite", "ini", "cfg", "yaml", "toml", "rs", "go", "java", "class", "jar", "bin",
              "dat", "tmp", "bak", "iso", "svg", "ico", "ttf", "woff", "lock", "sh", "PNG", "JPG", "Mp4"]


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: make_tree.py TARGET_FOLDER", file=sys.stderr)
        return 2
    top = sys.argv[1]
    rng = random.Random(20240611)
    os.makedirs(top, exist_ok=True)

    folders = [(top, 0)]
    for i in range(1, FOLDERS):
        while True:
            parent, depth = folders[rng.randrange(len(folders))]
            if depth < MAX_DEPTH:
                break
        path = os.path.join(parent, f"d{i:05d}")
        os.mkdir(path)
        folders.append((path, depth + 1))

    chunk = b"z" * 4096
    files = []
    for i in range(FILES):
        folder = folders[rng.randrange(len(folders))][0]
        roll = rng.random()
        if roll < 0.08:
            name = f"f{i:06d}"
        elif roll < 0.10:
            name = f".hidden{i:06d}"
        else:
            name = f"f{i:06d}.{EXTENSIONS[rng.randrange(len(EXTENSIONS))]}"
        path = os.path.join(folder, name)
        kind = rng.random()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            if kind < 0.70:
                n = rng.randrange(0, 4097)
                if n:
                    os.write(fd, chunk[:n])
            else:
                # Sparse: a logical length far beyond the blocks it holds.
                os.ftruncate(fd, rng.randrange(4096, 64 << 20))
        finally:
            os.close(fd)
        files.append(path)

    for i in range(LARGE_REAL):
        folder = folders[rng.randrange(len(folders))][0]
        with open(os.path.join(folder, f"large{i:02d}.iso"), "wb") as f:
            block = bytes([i]) * (1 << 20)
            for _ in range(10 + (i % 2)):
                f.write(block)

    for i in range(HARD_LINKS):
        src = files[rng.randrange(len(files))]
        folder = folders[rng.randrange(len(folders))][0]
        os.link(src, os.path.join(folder, f"hl{i:04d}.lnk"))

    for i in range(SYMLINKS):
        folder = folders[rng.randrange(len(folders))][0]
        target = folders[rng.randrange(len(folders))][0] if i % 2 else files[rng.randrange(len(files))]
        os.symlink(target, os.path.join(folder, f"sl{i:04d}"))

    with open(os.path.join(top, ".complete"), "w") as f:
        f.write(f"{FOLDERS} {FILES}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
