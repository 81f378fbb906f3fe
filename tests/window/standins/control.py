"""The line protocol between a stand-in and the test that started it.

The test writes one JSON request per line on standard input: {"id": N, "op": NAME, ...}. The
stand-in answers each with one line {"id": N, "ok": VALUE} or {"id": N, "err": TEXT}, in any order
(an answer may wait for a D-Bus reply). Lines without an id are notices, such as {"ready": ...}
once the stand-in owns its bus names. End of input ends the stand-in.
"""
import json
import os
import sys

from gi.repository import GLib


def _plain(value):
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, GLib.Variant):
        return value.unpack()
    raise TypeError(f"{type(value).__name__} is not JSON")


def send(message):
    sys.stdout.write(json.dumps(message, default=_plain, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Reply:
    def __init__(self, rid):
        self.rid = rid

    def ok(self, value=None):
        send({"id": self.rid, "ok": value})

    def err(self, text):
        send({"id": self.rid, "err": str(text)})


def serve(handlers, loop):
    """Reads requests from standard input inside the GLib loop; handlers[op](request, reply)."""
    pending = bytearray()

    def on_input(fd, _cond):
        chunk = os.read(fd, 65536)
        if not chunk:
            loop.quit()
            return False
        pending.extend(chunk)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            if not line.strip():
                continue
            request = json.loads(line)
            reply = Reply(request.get("id"))
            handler = handlers.get(request.get("op"))
            if handler is None:
                reply.err(f"unknown op {request.get('op')!r}")
                continue
            try:
                handler(request, reply)
            except Exception as e:  # the test sees the fault instead of a silent stand-in
                reply.err(f"{type(e).__name__}: {e}")
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
