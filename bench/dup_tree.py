#!/usr/bin/env python3
"""Turns the tree of make_tree.py into the duplicate finder's bench tree.

Same folders, names, links and sparse files as the scan tree; every file that holds data gets
bytes of its own, then about 8 % of the files are rewritten as members of duplicate sets (2 to 6
identical copies, real bytes), and a few near-copies share a set's size and its first and last
64 KiB but differ in the middle, so every stage of a finder has work. Deterministic: the same
seed gives the same bytes.
"""
import os
import random
import sys

SEED = 20240612
SHARE = 0.08
NEAR_COPIES = 300
QUICK = 65536


def files_of(top):
    out = []
    for folder, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path) or not os.path.isfile(path) or name.startswith(".complete"):
                continue
            out.append((path, st))
    return out


def write(path, data):
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.truncate(0)
        f.write(data)


def set_size(rng):
    roll = rng.random()
    if roll < 0.85:
        return rng.randrange(1, QUICK + 1)
    if roll < 0.995:
        return rng.randrange(QUICK + 1, 1 << 20)
    return rng.randrange(1 << 20, 8 << 20)


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: dup_tree.py TREE_BUILT_BY_MAKE_TREE", file=sys.stderr)
        return 2
    top = sys.argv[1]
    rng = random.Random(SEED)
    files = files_of(top)
    seen = set()
    plain = []
    for path, st in files:
        if st.st_blocks * 512 < st.st_size:
            continue  # sparse: left as the scan tree has it
        if st.st_ino in seen:
            continue
        seen.add(st.st_ino)
        if st.st_size:
            write(path, rng.randbytes(st.st_size))
        if st.st_nlink == 1 and not os.path.basename(path).startswith("large"):
            plain.append(path)

    rng.shuffle(plain)
    wanted = int(len(files) * SHARE)
    used = 0
    sets = []
    while used < wanted and len(plain) >= 4 + NEAR_COPIES:
        n = rng.randrange(2, 7)
        members = [plain.pop() for _ in range(n)]
        size = set_size(rng)
        data = rng.randbytes(size)
        for m in members:
            write(m, data)
        sets.append((size, data))
        used += n

    near = [s for s in sets if s[0] > QUICK]
    for i in range(min(NEAR_COPIES, len(near))):
        size, data = near[rng.randrange(len(near))]
        mid = bytearray(data)
        if size > 2 * QUICK:
            at = rng.randrange(QUICK, size - QUICK)
        else:
            at = rng.randrange(QUICK, size)
        mid[at] ^= 0xFF
        write(plain.pop(), bytes(mid))

    with open(os.path.join(top, ".complete-dups"), "w") as f:
        f.write(f"{len(sets)} {used}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
