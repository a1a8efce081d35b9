#!/usr/bin/env python3
"""Checks that the links between the project's documents resolve.

    check_doc_links.py ROOT

In every Markdown file of the work tree (tracked, or new and not ignored): each relative link
[text](path#anchor) or image names a file or folder that exists, and each
anchor a heading of the file it points to (GitHub's heading ids); code
blocks and code spans hold no links. In those files and the man page, each
docs/NAME.md named anywhere, code included, exists. Prints every broken link and exits 1 if there is one.
"""
import os
import re
import subprocess
import sys

LINK = re.compile(r"!?\[([^\]]*)\]\(([^)\s]+)\)")
DOC_NAME = re.compile(r"\bdocs/[a-z0-9_.-]+\.md\b")  # NAME in capitals is a placeholder
FENCE = re.compile(r"^ {0,3}(```|~~~)")


def tracked(root, *patterns):
    out = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                          "--exclude-standard", *patterns],
                         check=True, capture_output=True, text=True).stdout
    return [p for p in out.splitlines() if os.path.exists(os.path.join(root, p))]


def prose(text):
    """The text outside fenced and indented code blocks and code spans."""
    lines, fenced = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            lines.append("")
            continue
        if fenced or line.startswith("    ") or line.startswith("\t"):
            lines.append("")
            continue
        lines.append(re.sub(r"`[^`]*`", "", line))
    return "\n".join(lines)


def heading_ids(text):
    """GitHub's ids of the headings: lower case, punctuation dropped
    (hyphens and underscores kept), spaces as hyphens, repeats numbered."""
    ids, seen = set(), {}
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        m = None if fenced else re.match(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        ids.add(slug if n == 0 else "%s-%d" % (slug, n))
    return ids


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = []
    docs = tracked(root, "*.md")
    for doc in docs:
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            text = f.read()
        here = os.path.dirname(doc)
        for m in LINK.finditer(prose(text)):
            target = m.group(2)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(here, path)) if path else doc
            full = os.path.join(root, linked)
            if not os.path.exists(full):
                problems.append("%s: link to %s: no such file" % (doc, target))
            elif anchor and linked.endswith(".md"):
                with open(full, encoding="utf-8") as f:
                    if anchor not in heading_ids(f.read()):
                        problems.append("%s: link to %s: no such heading" % (doc, target))
    for doc in docs + tracked(root, "docs/*.1"):
        with open(os.path.join(root, doc), encoding="utf-8") as f:
            for name in sorted(set(DOC_NAME.findall(f.read()))):
                if not os.path.exists(os.path.join(root, name)):
                    problems.append("%s: names %s, which does not exist" % (doc, name))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
