#!/usr/bin/env python3
"""Makes one flat folder of COUNT files for bench/big-folder: names f0000000.bin and up, every
tenth file holding a few bytes (a size that varies), the rest empty, so that sorting by size is
not sorting by name. Deterministic: the same COUNT always gives the same folder."""
import os
import sys

folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
payload = b"z" * 4096
for i in range(count):
    size = (i * 7919) % 4096 if i % 10 == 0 else 0
    fd = os.open(os.path.join(folder, f"f{i:07d}.bin"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    if size:
        os.write(fd, payload[:size])
    os.close(fd)
