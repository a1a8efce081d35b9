#!/usr/bin/env python3
"""Runs a command and prints "CPU seconds, peak KiB, wall seconds" of it.

The command's own resource use as the kernel counts it (wait4), to the
microsecond: GNU time prints CPU in 10 ms steps, too coarse for runs of a
few tens of milliseconds. The command's output goes to /dev/null; its exit
status does not matter (some peers exit non-zero on success).
Usage: child_usage.py CMD [ARG...]
"""
import os
import subprocess
import sys
import time


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(sys.argv[1:], stdout=null, stderr=null)
        _, _, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = 0  # reaped here, not by Popen
    print(f"{usage.ru_utime + usage.ru_stime:.4f} {usage.ru_maxrss} {wall:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
