#!/usr/bin/env python3
"""What keeping the open span costs the disk: the real application on a private desktop (Xvfb,
openbox) with one window in front and nothing changing, its runtime directory on a memory-backed
file system as on a usual login (/dev/shm), measured for a while after a settling time:

  fsync and fdatasync calls per minute and renames per minute (strace, every thread), and the
  bytes the process caused to be written to storage per hour (/proc/PID/io write_bytes).

Usage: journal_io_measure.py <orrely executable> [seconds, 120] [--no-runtime-dir]
Needs strace (scripts/setup.sh installs it)."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Desktop  # noqa: E402
from presence_e2e import open_probe, start  # noqa: E402


def write_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    return 0


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not args:
        sys.exit(__doc__)
    binary = args[0]
    seconds = float(args[1]) if len(args) > 1 else 120.0
    desktop = Desktop()
    runtime = None
    if "--no-runtime-dir" in sys.argv:
        desktop.env.pop("XDG_RUNTIME_DIR", None)
    else:
        runtime = tempfile.mkdtemp(prefix="orrely-run-", dir="/dev/shm")
        desktop.env["XDG_RUNTIME_DIR"] = runtime
    desktop.start()
    try:
        app, _ = start(desktop, binary, os.path.join(desktop.root, "app.log"))
        probe, _ = open_probe(desktop, "probe-io")
        time.sleep(8)  # the start's own writes (database, web view) settle
        trace = os.path.join(desktop.root, "strace.txt")
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", trace, "-e",
                                   "trace=fsync,fdatasync,rename,renameat,renameat2", "-p", str(app.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        before = write_bytes(app.pid)
        t0 = time.monotonic()
        time.sleep(seconds)
        written = write_bytes(app.pid) - before
        took = time.monotonic() - t0
        tracer.terminate()
        tracer.wait(10)
        calls = open(trace, errors="replace").read()
        count = {name: len(re.findall(rf"\b{name}\(", calls)) for name in ("fsync", "fdatasync", "rename", "renameat", "renameat2")}
        per_minute = 60.0 / took
        syncs = (count["fsync"] + count["fdatasync"]) * per_minute
        renames = (count["rename"] + count["renameat"] + count["renameat2"]) * per_minute
        print(f"{binary}: one window in front for {took:.0f} s, runtime directory "
              f"{'on /dev/shm' if runtime else 'none'}")
        print(f"fsync+fdatasync per minute: {syncs:.1f}; renames per minute: {renames:.1f}; "
              f"bytes written per hour: {written * 3600.0 / took / 1e6:.3f} MB ({written} bytes in {took:.0f} s)")
        desktop.click_tray_item(app.pid, "Quit")
        app.wait(30)
        probe.terminate()
    finally:
        desktop.stop()
        if runtime:
            subprocess.run(["rm", "-rf", runtime])


if __name__ == "__main__":
    main()
