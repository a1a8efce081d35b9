#!/usr/bin/env python3
"""The library's folders in layers: a file may include headers of its own
folder and of the layers below it, never of a layer above or from outside
the library. With every arrow pointing down, the include graph between the
folders has no cycle. Prints each offending include and exits 1.

Usage: include_layers.py [ROOT]   (ROOT: the repository, default its root)
"""
import pathlib
import re
import subprocess
import sys

# Lowest first.
LAYERS = ["common", "containers", "fft", "tables", "kernels", "fingerprint", "jni"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def sources(root):
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "--", *LAYERS],
                            check=True, capture_output=True, text=True).stdout.split()
    return [f for f in listed if f.endswith((".c", ".cpp", ".h"))]


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else __file__).resolve()
    if len(sys.argv) <= 1:
        root = root.parents[2]
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    faults = []
    for name in sources(root):
        own = name.split("/", 1)[0]
        lines = (root / name).read_text(encoding="utf-8").splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1).split("/", 1)[0]
            if target not in rank:
                faults.append(f"{name}:{number}: includes {m.group(1)}, outside the library's layers")
            elif rank[target] > rank[own]:
                faults.append(f"{name}:{number}: {own}/ includes {m.group(1)} of the higher layer {target}/")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("layers, lowest first: " + " < ".join(LAYERS), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
