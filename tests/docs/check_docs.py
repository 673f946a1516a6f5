#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the README and the pages under docs/ point at what exists.

Usage: check_docs.py [REPOSITORY_ROOT]

- Every repository path named in a code span (`...`) exists. A word of a code span is taken for a
  repository path when it contains a "/" and its first part names a file or folder at the
  repository's top level (`src/filter/`, `scripts/run.sh`), so install paths (`bin/plughost`,
  `/usr/lib/...`), relative ones (`../lib/...`) and include names (`"codec/png_codec.h"`) are
  left alone. Words under build/ and dist/, which a build makes, and words holding a placeholder
  (`<preset>`, `$VAR`, `{a,b}`, `a|b`) are left alone too. A word ending in "/" must be a folder;
  one with "*" or "?" must match something. Fenced code blocks are examples, not checked.
- Every relative link ([text](target) or ![alt](target)) leads to a file that exists, and its
  #anchor, if any, to a heading of that file.
- Every page under docs/ is linked from the README.

Prints one line for each fault and exits with 1 when there is any.
"""

import glob
import os
import re
import sys

CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")
PLACEHOLDER = re.compile(r"[<>${}|]")
MADE_BY_BUILDS = {"build", "dist", ".git"}


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            yield number, line


def slug(heading):
    """The anchor a heading gets, as the common Markdown renderers make it."""
    text = CODE_SPAN.sub(lambda match: match[2], heading).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    for _, line in prose_lines(text):
        match = HEADING.match(line)
        if match:
            base = slug(match[1])
            name, count = base, 1
            while name in found:
                name, count = f"{base}-{count}", count + 1
            found.add(name)
    return found


def repository_paths(span, top_level):
    for word in span.split():
        word = word.strip("\"'(),;:")
        if "/" not in word or PLACEHOLDER.search(word):
            continue
        first = word.split("/", 1)[0]
        if first in top_level and first not in MADE_BY_BUILDS:
            yield word


def path_exists(root, word):
    full = os.path.join(root, word)
    if "*" in word or "?" in word:
        return bool(glob.glob(full))
    if word.endswith("/"):
        return os.path.isdir(full)
    return os.path.exists(full)


def check_page(root, page, top_level, texts, faults):
    text = texts[page]
    folder = os.path.dirname(page)
    for number, line in prose_lines(text):
        where = f"{page}:{number}"
        for span in CODE_SPAN.finditer(line):
            for word in repository_paths(span[2], top_level):
                if not path_exists(root, word):
                    faults.append(f"{where}: `{word}` does not exist")
        for link in LINK.finditer(CODE_SPAN.sub("", line)):
            target = link[1]
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(folder, file)) if file else page
            if not os.path.isfile(os.path.join(root, linked)):
                faults.append(f"{where}: the link {target} leads to no file")
            elif anchor and linked.endswith(".md"):
                if linked not in texts:
                    with open(os.path.join(root, linked), encoding="utf-8") as linked_file:
                        texts[linked] = linked_file.read()
                if anchor not in anchors(texts[linked]):
                    faults.append(f"{where}: the link {target} leads to no heading of {linked}")


def linked_pages(readme_text):
    pages = set()
    for _, line in prose_lines(readme_text):
        for link in LINK.finditer(line):
            pages.add(os.path.normpath(link[1].partition("#")[0]))
    return pages


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    root = os.path.abspath(root)
    top_level = set(os.listdir(root))
    docs = sorted(
        os.path.relpath(os.path.join(folder, name), root)
        for folder, _, names in os.walk(os.path.join(root, "docs"))
        for name in names
        if name.endswith(".md")
    )
    texts = {}
    for page in ["README.md"] + docs:
        with open(os.path.join(root, page), encoding="utf-8") as file:
            texts[page] = file.read()

    faults = []
    for page in ["README.md"] + docs:
        check_page(root, page, top_level, texts, faults)
    linked = linked_pages(texts["README.md"])
    faults += [f"README.md: no link to {page}" for page in docs if page not in linked]

    for fault in faults:
        print(fault)
    if faults:
        print(f"check_docs: {len(faults)} fault(s)")
        return 1
    print(f"check_docs: README.md and {len(docs)} pages checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
