#!/usr/bin/env python3
"""Writes the Java 8 platform API as a jar of class files, for ProGuard.

Usage: java8_api_jar.py CT_SYM OUT.jar

Debian's ProGuard (6.2.2) reads class files up to Java 13 and so cannot take
the JDK 17 runtime's own classes as its library. The JDK's lib/ct.sym holds
the API of each earlier release that javac --release compiles against, as
class files without code under folders named by the releases they belong
to ("879A/java.base/java/lang/Object.sig" is part of releases 8, 7, 9 and
10). This script takes release 8's, under their class names, with the
class-file version set to Java 8's (52): the version word is all that
ProGuard refuses, and the shipped classes are compiled for that release.
"""

import os
import sys
import zipfile

JAVA_8_MAJOR = 52


def main(ct_sym: str, out_path: str) -> int:
    count = 0
    tmp = out_path + ".tmp"
    with zipfile.ZipFile(ct_sym) as src, zipfile.ZipFile(tmp, "w") as out:
        for entry in src.infolist():
            releases, _, rest = entry.filename.partition("/")
            if "8" not in releases or not rest.endswith(".sig"):
                continue
            _module, _, path = rest.partition("/")
            data = bytearray(src.read(entry))
            if data[:4] != b"\xca\xfe\xba\xbe":
                print(f"{ct_sym}: {entry.filename} is not a class file", file=sys.stderr)
                count = -1
                break
            data[6:8] = JAVA_8_MAJOR.to_bytes(2, "big")
            out.writestr(path[: -len(".sig")] + ".class", bytes(data))
            count += 1
        complete = count > 1000 and "java/lang/Object.class" in out.namelist()
    if not complete:
        os.remove(tmp)
        print(f"{ct_sym}: no complete Java 8 API found ({count} classes)", file=sys.stderr)
        return 1
    os.replace(tmp, out_path)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: java8_api_jar.py CT_SYM OUT.jar", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
