#!/usr/bin/env python3
"""Assembles the Android library archive (AAR) from its parts.

Usage: assemble_aar.py --out FILE.aar --manifest XML --rules PRO
         --classes DIR --headers LIST --source-root DIR --version X.Y.Z
         --api N --ndk N --stl STL --lib ABI=PATH [--lib ABI=PATH...]

The archive holds:
  AndroidManifest.xml          the library's manifest, merged into the app's
  classes.jar                  the compiled Java classes
  R.txt                        empty: the library has no resources
  proguard.txt                 the consumer rules, applied to the app's shrinking
  jni/ABI/libsonel_fp.so       the library, packed into the app per ABI
  prefab/prefab.json           the prefab package (schema 2) named sonel_fp, for
  prefab/modules/sonel_fp/     app code that links the library itself: its
      module.json              module, the public C headers of LIST, and per
      include/...              ABI the library with its abi.json
      libs/android.ABI/abi.json
      libs/android.ABI/libsonel_fp.so
Entries are written in a fixed order with a fixed time, so the same parts
give the same archive.
"""

import argparse
import io
import json
import os
import sys
import zipfile

PACKAGE = "sonel_fp"
LIBRARY = "libsonel_fp.so"
FIXED_TIME = (1981, 1, 1, 0, 0, 0)


def add(zf: zipfile.ZipFile, name: str, data: bytes) -> None:
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    zf.writestr(info, data)


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def classes_jar(classes: str) -> bytes:
    files = []
    for root, _dirs, names in os.walk(classes):
        files += [os.path.join(root, n) for n in names if n.endswith(".class")]
    if not files:
        raise ValueError(f"{classes}: no class files")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as jar:
        for path in sorted(files):
            add(jar, os.path.relpath(path, classes).replace(os.sep, "/"), read(path))
    return out.getvalue()


def public_headers(list_path: str) -> list:
    with open(list_path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def to_json(value) -> bytes:
    return (json.dumps(value, indent=2) + "\n").encode()


def write_aar(out_path: str, manifest: bytes, rules: bytes, jar: bytes, libs: list, headers: list,
              version: str, api: int, ndk: int, stl: str) -> None:
    module = f"prefab/modules/{PACKAGE}"
    with zipfile.ZipFile(out_path, "w") as aar:
        add(aar, "AndroidManifest.xml", manifest)
        add(aar, "classes.jar", jar)
        add(aar, "R.txt", b"")
        add(aar, "proguard.txt", rules)
        for abi, lib in libs:
            add(aar, f"jni/{abi}/{LIBRARY}", lib)
        add(aar, "prefab/prefab.json",
            to_json({"schema_version": 2, "name": PACKAGE, "version": version, "dependencies": []}))
        # Nothing to link beside the library: it links liblog itself.
        add(aar, f"{module}/module.json", to_json({"export_libraries": [], "android": {}}))
        for name, data in headers:
            add(aar, f"{module}/include/{name}", data)
        for abi, lib in libs:
            add(aar, f"{module}/libs/android.{abi}/abi.json",
                to_json({"abi": abi, "api": api, "ndk": ndk, "stl": stl, "static": False}))
            add(aar, f"{module}/libs/android.{abi}/{LIBRARY}", lib)


def main() -> int:
    p = argparse.ArgumentParser()
    for name in ("out", "manifest", "rules", "classes", "headers", "source-root", "version", "stl"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--api", type=int, required=True)
    p.add_argument("--ndk", type=int, required=True)
    p.add_argument("--lib", action="append", required=True, metavar="ABI=PATH")
    a = p.parse_args()

    try:
        libs = []
        for lib in a.lib:
            abi, _, path = lib.partition("=")
            libs.append((abi, read(path)))
        jar = classes_jar(a.classes)
        headers = [(h, read(os.path.join(a.source_root, h))) for h in public_headers(a.headers)]
        manifest, rules = read(a.manifest), read(a.rules)
    except (OSError, ValueError) as e:
        print(f"assemble_aar: {e}", file=sys.stderr)
        return 1

    tmp = a.out + ".tmp"
    try:
        write_aar(tmp, manifest, rules, jar, libs, headers, a.version, a.api, a.ndk, a.stl)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise
    os.replace(tmp, a.out)
    print(a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
