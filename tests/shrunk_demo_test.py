#!/usr/bin/env python3
"""A release build of an app hears the marks: the shipped Java classes and a
small feeding program are shrunk, optimised and obfuscated by ProGuard with
only the shipped consumer rules and the program's own keep of its main, and
the shrunk jar then runs in a JVM against the library and must hear every
mark it feeds.

Usage: shrunk_demo_test.py --proguard P --java J --rules RULES
         --classes DIR --demo-classes DIR --library-jar JAR
         --native-dir DIR --work DIR MARK.wav...
"""

import argparse
import os
import subprocess
import sys

DEMO_MAIN = "com.tornvale.sonel.shrinkdemo.ShrunkDemo"


def main() -> int:
    p = argparse.ArgumentParser()
    for name in ("proguard", "java", "rules", "classes", "demo-classes", "library-jar", "native-dir", "work"):
        p.add_argument("--" + name, required=True)
    p.add_argument("marks", nargs="+")
    a = p.parse_args()
    # ProGuard reads paths relative to its configuration file.
    for path in ("rules", "classes", "demo_classes", "library_jar", "work"):
        setattr(a, path, os.path.abspath(getattr(a, path)))

    if not os.path.isfile(a.rules):
        print(f"FAIL: no shipped rules at {a.rules}", file=sys.stderr)
        return 1
    os.makedirs(a.work, exist_ok=True)
    shrunk = os.path.join(a.work, "shrunk.jar")
    if os.path.exists(shrunk):
        os.remove(shrunk)
    config = os.path.join(a.work, "shrink.pro")
    with open(config, "w", encoding="utf-8") as f:
        f.write(
            f"""-injars {a.classes}
-injars {a.demo_classes}
-outjars {shrunk}
-libraryjars {a.library_jar}
-printmapping {os.path.join(a.work, "mapping.txt")}
# An app's build has the platform's classes as its library; here they are
# absent, and none of the classes that refer to them is run.
-dontwarn android.**
-keep class {DEMO_MAIN} {{
    public static void main(java.lang.String[]);
}}
-include {a.rules}
"""
        )
    shrink = subprocess.run([a.proguard, "@" + config], capture_output=True, text=True)
    if shrink.returncode != 0:
        print(shrink.stdout + shrink.stderr, file=sys.stderr)
        print(f"FAIL: ProGuard refused {config}", file=sys.stderr)
        return 1

    run = subprocess.run(
        [a.java, "-Djava.library.path=" + a.native_dir, "-cp", shrunk, DEMO_MAIN, *a.marks],
        capture_output=True,
        text=True,
    )
    print(run.stdout, end="")
    print(run.stderr, end="", file=sys.stderr)
    if run.returncode != 0 or "heard every mark" not in run.stdout:
        print(f"FAIL: the shrunk demo did not hear every mark (exit status {run.returncode})", file=sys.stderr)
        return 1
    if "Unable to find event handling method!" in run.stderr:
        print("FAIL: the library could not find the event handler of the shrunk class", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
