#!/usr/bin/env python3
"""Prints the bench medians with Zembrol's ratio to the fastest other finder, and checks that
Zembrol's duplicate sets are jdupes's. Sets compare as sets of file identities (device, inode),
so hard links stand for one file whichever of their paths a finder names."""
import json
import os
import sys


def identity(path):
    st = os.lstat(path)
    return (st.st_dev, st.st_ino)


ALLOCATED = {}


def allocated(path):
    st = os.lstat(path)
    return min(st.st_blocks * 512, st.st_size)


def wasted_at_least(ids):
    sizes = [ALLOCATED[i] for i in ids]
    return sum(sizes) - max(sizes)


def sets_of(groups):
    out = set()
    for paths in groups:
        ids = frozenset(identity(p) for p in paths)
        for p in paths:
            ALLOCATED.setdefault(identity(p), allocated(p))
        if len(ids) >= 2:
            out.add(ids)
    return out


def zembrol_groups(path):
    done = None
    with open(path) as f:
        for line in f:
            line = json.loads(line)
            if line.get("event") == "duplicates" and line["payload"]["kind"] == "done":
                done = line["payload"]
    if done is None:
        sys.exit("zembrol: no done event")
    return [[e["path"] for e in g["files"]] for g in done["groups"]], done


def jdupes_groups(path):
    groups, current = [], []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                if current:
                    groups.append(current)
                current = []
            else:
                current.append(line)
    if current:
        groups.append(current)
    return groups


def main():
    times, zembrol_out, jdupes_out = sys.argv[1:4]
    rows = json.load(open(times))["results"]
    med = {r["command"]: r["median"] for r in rows}
    peers = {k: v for k, v in med.items() if k != "zembrol"}
    fastest = min(peers, key=peers.get)
    print("\nmedian wall time:")
    for name, t in sorted(med.items(), key=lambda kv: kv[1]):
        print(f"  {name:8s} {t:8.3f} s")
    ratio = med["zembrol"] / peers[fastest]
    print(f"zembrol / fastest peer ({fastest}): {ratio:.2f}x (goal <= 0.50x)")

    groups, done = zembrol_groups(zembrol_out)
    z = sets_of(groups)
    j = sets_of(jdupes_groups(jdupes_out))
    print(f"zembrol: {len(z)} sets, {done['filesCompared']} files compared, {done['wastedBytes']} bytes wasted, "
          f"truncated {done['truncated']}; jdupes: {len(j)} sets")
    if done["truncated"]:
        # Cut at its limit, Zembrol keeps the sets that waste most: each of its sets must be one of
        # jdupes's, and none it left out may waste more than the least of those it kept.
        least = min(g["wasted"] for g in done["groups"])
        extra = z - j
        dropped = [s for s in j - z if wasted_at_least(s) > least]
        print(f"zembrol's list was cut at its limit ({len(z)} kept, least wasted {least} bytes)")
        if extra or dropped:
            print(f"MISMATCH: {len(extra)} sets not found by jdupes, {len(dropped)} larger sets left out")
            sys.exit(1)
    elif z != j:
        print(f"MISMATCH: {len(z - j)} sets only in zembrol, {len(j - z)} only in jdupes")
        for s in list(z - j)[:3]:
            print("  zembrol only:", sorted(s))
        for s in list(j - z)[:3]:
            print("  jdupes only:", sorted(s))
        sys.exit(1)
    print("same sets as jdupes: yes")


if __name__ == "__main__":
    main()
