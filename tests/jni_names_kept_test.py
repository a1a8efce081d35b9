#!/usr/bin/env python3
"""Every name through which the native code reaches Java survives an app's
shrinking with the shipped consumer rules.

Usage: jni_names_kept_test.py --proguard P --javap J --rules RULES
         --classes DIR --library-jar JAR --jni-dir DIR --work DIR

The names come from the sources in --jni-dir:
- the exported natives, Java_<class>_<method>: the VM binds a native method
  of the class by this name, so the class and every native method that it
  declares must keep their names, and each of those natives must have its
  export;
- the members looked up by name (GetStaticMethodID, GetMethodID,
  GetStaticFieldID, GetFieldID, on the class of the object that started the
  service, the class that declares the natives) and the classes looked up
  by FindClass: they must survive shrinking under their own names.
ProGuard shrinks and obfuscates the shipped classes with the rules and the
keep of an app that reaches every native method of that class (as an app
that starts, feeds and stops the service does) but lets a shrinker rename
everything; its mapping then says what survived and under which name.
"""

import argparse
import os
import re
import subprocess
import sys

LOOKUP = re.compile(r"\b(GetStaticMethodID|GetMethodID|GetStaticFieldID|GetFieldID|FindClass)\s*\(")
MEMBER_ARGS = re.compile(r'\s*[^,()]+,\s*"([^"]+)"\s*,\s*"([^"]+)"\s*\)')
CLASS_ARGS = re.compile(r'\s*"([^"]+)"\s*\)')
EXPORT = re.compile(r"\bJava_(\w+)\s*\(")
PRIMITIVES = {"B": "byte", "C": "char", "D": "double", "F": "float", "I": "int", "J": "long",
              "S": "short", "Z": "boolean", "V": "void"}


def strip_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def demangle(name: str) -> tuple:
    """Java_a_b_C_m (JNI's short form, with _1 for an underscore) to ("a.b.C", "m")."""
    if "__" in name or re.search(r"_[02-9]", name):
        raise ValueError(f"Java_{name}: overloaded or escaped export names are not read here")
    parts = name.replace("_1", "\0").split("_")
    parts = [s.replace("\0", "_") for s in parts]
    return ".".join(parts[:-1]), parts[-1]


def java_type(sig: str, i: int) -> tuple:
    dims = 0
    while sig[i] == "[":
        dims, i = dims + 1, i + 1
    if sig[i] == "L":
        end = sig.index(";", i)
        name, i = sig[i + 1:end].replace("/", "."), end + 1
    else:
        name, i = PRIMITIVES[sig[i]], i + 1
    return name + "[]" * dims, i


def member_line(kind: str, name: str, sig: str) -> str:
    """A member given by its JNI signature, as ProGuard's mapping names it."""
    if kind.endswith("FieldID"):
        return f"{java_type(sig, 0)[0]} {name}"
    args, i = [], 1
    while sig[i] != ")":
        t, i = java_type(sig, i)
        args.append(t)
    return f"{java_type(sig, i + 1)[0]} {name}({','.join(args)})"


def read_jni_sources(jni_dir: str):
    lookups, exports, errors = [], set(), []
    for root, _dirs, files in os.walk(jni_dir):
        for f in sorted(files):
            if not f.endswith((".c", ".cpp", ".h")):
                continue
            path = os.path.join(root, f)
            with open(path, encoding="utf-8") as fh:
                text = strip_comments(fh.read())
            for m in LOOKUP.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                args = (CLASS_ARGS if m.group(1) == "FindClass" else MEMBER_ARGS).match(text, m.end())
                if not args:
                    errors.append(f"{path}:{line}: {m.group(1)} without literal name and signature")
                else:
                    lookups.append((f"{path}:{line}", m.group(1), *args.groups()))
            for m in EXPORT.finditer(text):
                try:
                    exports.add(demangle(m.group(1)))
                except ValueError as e:
                    errors.append(f"{path}: {e}")
    return lookups, exports, errors


def declared_natives(javap: str, classes: str):
    names = []
    for root, _dirs, files in os.walk(classes):
        for f in files:
            if f.endswith(".class"):
                names.append(os.path.relpath(os.path.join(root, f), classes)[: -len(".class")].replace(os.sep, "."))
    out = subprocess.run([javap, "-p", "-cp", classes, *sorted(names)], capture_output=True, text=True, check=True)
    natives, cls = set(), None
    for line in out.stdout.splitlines():
        head = re.match(r"(?:[\w ]+ )?(?:class|interface|enum) ([\w.$]+)", line)
        if head and not line.startswith(" "):
            cls = head.group(1)
        elif re.search(r"\bnative\b", line):
            member = re.search(r"([\w$]+)\(([^)]*)\)", line)
            natives.add((cls, member.group(1), f"{line.split(member.group(1) + '(')[0].split()[-1]} "
                         f"{member.group(1)}({member.group(2).replace(' ', '')})"))
    return natives, set(names)


def read_mapping(path: str) -> dict:
    """{original class: (new name, {original member line: new member name})}."""
    mapping, members = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith(" "):
                old, new = line.rstrip().rstrip(":").split(" -> ")
                members = {}
                mapping[old] = (new, members)
            else:
                old, new = line.strip().split(" -> ")
                members[re.sub(r"^\d+:\d+:", "", old)] = new
    return mapping


def main() -> int:
    p = argparse.ArgumentParser()
    for name in ("proguard", "javap", "rules", "classes", "library-jar", "jni-dir", "work"):
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    # ProGuard reads paths relative to its configuration file.
    for path in ("rules", "classes", "library_jar", "work"):
        setattr(a, path, os.path.abspath(getattr(a, path)))

    lookups, exports, failures = read_jni_sources(a.jni_dir)
    natives, shipped = declared_natives(a.javap, a.classes)
    # The classes whose natives the library exports: the service's peer.
    peers = sorted({cls for cls, _m in exports} & shipped)
    if not peers:
        failures.append(f"no class in {a.classes} is one whose natives {a.jni_dir} exports")
    if not os.path.isfile(a.rules):
        failures.append(f"no shipped rules at {a.rules}")
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1

    os.makedirs(a.work, exist_ok=True)
    mapping_path = os.path.join(a.work, "mapping.txt")
    config = os.path.join(a.work, "names.pro")
    app_keeps = "".join(f"-keep,allowobfuscation class {c} {{\n    native <methods>;\n}}\n" for c in peers)
    with open(config, "w", encoding="utf-8") as f:
        f.write(
            f"""-injars {a.classes}
-outjars {os.path.join(a.work, "shrunk.jar")}
-libraryjars {a.library_jar}
-dontoptimize
-dontwarn android.**
-printmapping {mapping_path}
# The app reaches the natives; the names are the rules' business.
{app_keeps}-include {a.rules}
"""
        )
    if os.path.exists(mapping_path):
        os.remove(mapping_path)
    run = subprocess.run([a.proguard, "@" + config], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout + run.stderr, file=sys.stderr)
        print(f"FAIL: ProGuard refused {config}", file=sys.stderr)
        return 1
    mapping = read_mapping(mapping_path)

    checked = []
    for cls, name, line in sorted(natives):
        checked.append(f"native {cls}.{name}")
        if mapping.get(cls, ("", {}))[1].get(line) != name:
            failures.append(f"the rules do not keep the name of the native {cls}: {line}")
        if (cls, name) not in exports:
            failures.append(f"{cls}: {line} is declared native, but {a.jni_dir} exports no Java_ name for it")
    for cls in peers:
        if mapping.get(cls, ("",))[0] != cls:
            failures.append(f"the class {cls}, whose natives the VM binds by name, is renamed or removed")
    for where, kind, *args in lookups:
        if kind == "FindClass":
            cls = args[0].replace("/", ".")
            checked.append(f"class {cls} ({where})")
            if mapping.get(cls, ("",))[0] != cls:
                failures.append(f"{where}: FindClass(\"{args[0]}\"): {cls} is renamed or removed")
            continue
        name, sig = args
        member = member_line(kind, name, sig)
        checked.append(f"{kind} {member} ({where})")
        kept_in = [c for c in peers if mapping.get(c, ("", {}))[1].get(member) == name]
        if not kept_in:
            failures.append(f"{where}: {kind}(\"{name}\", \"{sig}\"): {member} does not survive in "
                            f"{' or '.join(peers)} with the shipped rules")

    print("checked:\n  " + "\n  ".join(checked))
    # Exports that no shipped class declares native serve earlier copies of
    # the class, whose own apps keep them.
    legacy = sorted(f"{c}.{m}" for c, m in exports if (c, m) not in {(c2, m2) for c2, m2, _ in natives})
    if legacy:
        print("exported for earlier copies of the class (not declared native here): " + ", ".join(legacy))
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
