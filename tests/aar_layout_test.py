#!/usr/bin/env python3
"""Checks an AAR assembled by java/assemble_aar.py as an app's build would
read it.

Usage: aar_layout_test.py FILE.aar --rules PRO --headers LIST --source-root DIR

- the entries are exactly the expected ones;
- the manifest names the package, minSdkVersion 21 and the RECORD_AUDIO
  permission;
- classes.jar holds the Java peer class, every class compiled for Java 8
  or earlier (class-file version 52 at most);
- R.txt is empty and proguard.txt is the shipped rules file;
- jni/ABI/libsonel_fp.so is a shared library for that ABI (ELF class and
  machine), its LOAD segments aligned to 16 KB on the 64-bit ABIs;
- prefab/prefab.json, module.json and each abi.json parse and say what
  prefab's schema 2 needs; the headers are the public ones, unchanged; each
  ABI's library is the one under jni/.
Every failure is listed, then the exit status is 1.
"""

import argparse
import io
import json
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile

ANDROID_NS = "{http://schemas.android.com/apk/res/android}"
PACKAGE = "com.tornvale.sonel"
MIN_SDK = 21
PEER_CLASS = "com/tornvale/sonel/Services/Transmitter.class"
LIBRARY = "libsonel_fp.so"
MODULE = "prefab/modules/sonel_fp"
# ABI: (ELF class: 1 for 32-bit, 2 for 64-bit; e_machine)
ABIS = {"armeabi-v7a": (1, 40), "arm64-v8a": (2, 183), "x86_64": (2, 62)}
PAGE_16K = 0x4000
PT_LOAD = 1
ET_DYN = 3
PREFAB_STLS = {"c++_shared", "c++_static", "none", "system"}


def elf_problems(name: str, data: bytes, abi: str) -> list:
    want_class, want_machine = ABIS[abi]
    if data[:4] != b"\x7fELF":
        return [f"{name}: not an ELF file"]
    elf_class, endian = data[4], data[5]
    if endian != 1:
        return [f"{name}: not little-endian"]
    e_type, e_machine = struct.unpack_from("<HH", data, 16)
    problems = []
    if elf_class != want_class or e_machine != want_machine:
        problems.append(f"{name}: ELF class {elf_class}, machine {e_machine}; {abi} needs class "
                        f"{want_class}, machine {want_machine}")
    if e_type != ET_DYN:
        problems.append(f"{name}: ELF type {e_type}, not a shared library")
    if elf_class == 2 and want_class == 2:
        (phoff,) = struct.unpack_from("<Q", data, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
        aligns = [struct.unpack_from("<Q", data, phoff + i * phentsize + 48)[0]
                  for i in range(phnum) if struct.unpack_from("<I", data, phoff + i * phentsize)[0] == PT_LOAD]
        if not aligns:
            problems.append(f"{name}: no LOAD segment")
        short = [hex(x) for x in aligns if x < PAGE_16K]
        if short:
            problems.append(f"{name}: LOAD segments aligned to {', '.join(short)}, less than 16 KB")
    return problems


def manifest_problems(data: bytes) -> list:
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        return [f"AndroidManifest.xml: {e}"]
    problems = []
    if root.tag != "manifest" or root.get("package") != PACKAGE:
        problems.append(f"AndroidManifest.xml: <{root.tag} package={root.get('package')!r}>, "
                        f"expected <manifest package={PACKAGE!r}>")
    sdk = root.find("uses-sdk")
    if sdk is None or sdk.get(ANDROID_NS + "minSdkVersion") != str(MIN_SDK):
        problems.append(f"AndroidManifest.xml: no <uses-sdk android:minSdkVersion=\"{MIN_SDK}\">")
    permissions = [e.get(ANDROID_NS + "name") for e in root.findall("uses-permission")]
    if "android.permission.RECORD_AUDIO" not in permissions:
        problems.append(f"AndroidManifest.xml: RECORD_AUDIO not declared (permissions: {permissions})")
    return problems


def classes_problems(data: bytes) -> list:
    try:
        jar = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile as e:
        return [f"classes.jar: {e}"]
    problems = []
    names = jar.namelist()
    if PEER_CLASS not in names:
        problems.append(f"classes.jar: no {PEER_CLASS}")
    for n in names:
        if n.endswith(".class"):
            head = jar.read(n)[:8]
            major = struct.unpack(">H", head[6:8])[0] if head[:4] == b"\xca\xfe\xba\xbe" else None
            if major is None or major > 52:
                problems.append(f"classes.jar: {n} has class-file version {major}, newer than Java 8's 52")
    return problems


def load_json(aar: zipfile.ZipFile, name: str, problems: list):
    try:
        return json.loads(aar.read(name))
    except (KeyError, ValueError) as e:
        problems.append(f"{name}: {e}")
        return None


def prefab_problems(aar: zipfile.ZipFile, headers: list, source_root: str) -> list:
    problems = []
    package = load_json(aar, "prefab/prefab.json", problems)
    if package is not None:
        if package.get("schema_version") != 2 or package.get("name") != "sonel_fp":
            problems.append(f"prefab/prefab.json: {package}: expected schema_version 2 and name sonel_fp")
        if not re.fullmatch(r"\d+(\.\d+){0,3}", str(package.get("version", ""))):
            problems.append(f"prefab/prefab.json: version {package.get('version')!r} is not major[.minor[.patch[.tweak]]]")
        if not isinstance(package.get("dependencies"), list):
            problems.append("prefab/prefab.json: dependencies is not a list")
    module = load_json(aar, f"{MODULE}/module.json", problems)
    if module is not None and not isinstance(module.get("export_libraries", []), list):
        problems.append(f"{MODULE}/module.json: export_libraries is not a list")
    for h in headers:
        with open(f"{source_root}/{h}", "rb") as f:
            if aar.read(f"{MODULE}/include/{h}") != f.read():
                problems.append(f"{MODULE}/include/{h} differs from {h}")
    for abi in ABIS:
        where = f"{MODULE}/libs/android.{abi}"
        meta = load_json(aar, f"{where}/abi.json", problems)
        if meta is not None:
            if meta.get("abi") != abi or meta.get("api") != MIN_SDK or meta.get("static") is not False:
                problems.append(f"{where}/abi.json: {meta}: expected abi {abi}, api {MIN_SDK}, static false")
            if not isinstance(meta.get("ndk"), int) or meta.get("stl") not in PREFAB_STLS:
                problems.append(f"{where}/abi.json: ndk {meta.get('ndk')!r}, stl {meta.get('stl')!r}: "
                                f"expected an NDK major version and one of {sorted(PREFAB_STLS)}")
        if aar.read(f"{where}/{LIBRARY}") != aar.read(f"jni/{abi}/{LIBRARY}"):
            problems.append(f"{where}/{LIBRARY} is not jni/{abi}/{LIBRARY}")
    return problems


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("aar")
    p.add_argument("--rules", required=True)
    p.add_argument("--headers", required=True)
    p.add_argument("--source-root", required=True)
    a = p.parse_args()

    with open(a.headers, encoding="utf-8") as f:
        headers = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    expected = {"AndroidManifest.xml", "classes.jar", "R.txt", "proguard.txt", "prefab/prefab.json",
                f"{MODULE}/module.json"}
    expected |= {f"{MODULE}/include/{h}" for h in headers}
    for abi in ABIS:
        expected |= {f"jni/{abi}/{LIBRARY}", f"{MODULE}/libs/android.{abi}/abi.json",
                     f"{MODULE}/libs/android.{abi}/{LIBRARY}"}

    try:
        aar = zipfile.ZipFile(a.aar)
    except (OSError, zipfile.BadZipFile) as e:
        print(f"FAIL: {a.aar}: {e}", file=sys.stderr)
        return 1
    names = set(n for n in aar.namelist() if not n.endswith("/"))
    problems = [f"missing: {n}" for n in sorted(expected - names)]
    problems += [f"unexpected: {n}" for n in sorted(names - expected)]
    if not problems:
        problems += manifest_problems(aar.read("AndroidManifest.xml"))
        problems += classes_problems(aar.read("classes.jar"))
        if aar.read("R.txt") != b"":
            problems.append("R.txt is not empty")
        with open(a.rules, "rb") as f:
            if aar.read("proguard.txt") != f.read():
                problems.append(f"proguard.txt is not {a.rules}")
        for abi in ABIS:
            name = f"jni/{abi}/{LIBRARY}"
            problems += elf_problems(name, aar.read(name), abi)
        problems += prefab_problems(aar, headers, a.source_root)

    if problems:
        print(f"FAIL: {a.aar}:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"{a.aar}: {len(names)} entries as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
