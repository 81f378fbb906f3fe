#!/usr/bin/env python3
"""Builds the deterministic mixed tree that bench/archive compresses: about 2 GiB of text, source
code, media, random data and many small files.

The same seed always gives the same names, sizes and bytes, so figures taken on different days
compare. Text and code are built from word lists (they compress about as real ones do); media and
random files are pseudo-random bytes behind the right signatures (they do not compress at all).
"""
import os
import random
import sys

MIB = 1 << 20

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which "
         "but have an they you were her she there one all we their can has been if more when will would "
         "who so no data file folder space disk archive copy verify report journal item cleanup").split()
CODE = ("static const int return if else for while struct class namespace void uint64_t std::string "
        "auto template typename include define public private virtual override nullptr true false "
        "size_t vector map optional result status error value index count offset buffer").split()


def text_block(rng, size, words):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(6, 16))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: archive_tree.py TARGET_FOLDER", file=sys.stderr)
        return 2
    top = sys.argv[1]
    rng = random.Random(20250101)
    total = 0

    # Text: logs and documents, a few of them large (streamed by the ZIP writer).
    prose = text_block(rng, 4 * MIB, WORDS)
    for i in range(500):
        size = rng.randint(64 * 1024, 1536 * 1024)
        start = rng.randrange(len(prose) - size) if size < len(prose) else 0
        write(f"{top}/text/t{i // 50:02d}/doc{i:04d}.txt", prose[start:start + size])
        total += size
    for i in range(4):
        size = 48 * MIB
        chunk = text_block(rng, 8 * MIB, WORDS)
        write(f"{top}/text/logs/server{i}.log", (chunk * 6)[:size])
        total += size

    # Source code: many files of a few KiB.
    source = text_block(rng, 2 * MIB, CODE)
    for i in range(20000):
        size = rng.randint(1024, 16 * 1024)
        start = rng.randrange(len(source) - size)
        ext = ("cpp", "hpp", "py", "js", "ts", "rs")[i % 6]
        write(f"{top}/code/m{i // 400:03d}/f{i:05d}.{ext}", source[start:start + size])
        total += size

    # Media: photos and videos, random bytes behind their signatures.
    for i in range(150):
        size = rng.randint(2 * MIB, 5 * MIB)
        write(f"{top}/media/photos/img{i:04d}.jpg", b"\xff\xd8\xff\xe0" + rng.randbytes(size - 4))
        total += size
    for i in range(4):
        size = 90 * MIB
        write(f"{top}/media/videos/clip{i}.mp4", b"\0\0\0\x20ftypisom" + rng.randbytes(size - 12))
        total += size

    # Random data without a telling extension: sampled, then stored.
    for i in range(40):
        size = rng.randint(2 * MIB, 8 * MIB)
        write(f"{top}/data/blob{i:03d}.bin", rng.randbytes(size))
        total += size
    write(f"{top}/data/large.bin", rng.randbytes(120 * MIB))
    total += 120 * MIB

    # Many small files, half text, half random.
    for i in range(50000):
        size = rng.randint(100, 2000)
        data = prose[:size] if i % 2 else rng.randbytes(size)
        write(f"{top}/small/s{i // 1000:02d}/n{i:05d}.dat", data)
        total += size

    print(f"{total / MIB:.0f} MiB written", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
