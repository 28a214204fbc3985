"""The command channel the fake bus services share with their test: one command a line on
standard input, "ready" on standard output once the services are up, and the end of input ends
the service."""

import os
import sys

from gi.repository import GLib


def serve(loop, on_line):
    """Runs `loop`, handing each whole input line (without its newline) to `on_line`."""
    pending = b""

    def on_input(fd, condition):
        nonlocal pending
        chunk = os.read(fd, 4096)
        if not chunk:
            loop.quit()
            return False
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            on_line(line.decode())
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()
