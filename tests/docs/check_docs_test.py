#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""check_docs.py against a small planted repository: each case plants one page text, and the check
must fail naming the fault, or pass where the words are not repository paths."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_docs.py")

README = """# Project

Read [the guide](docs/guide.md) and [its setup](docs/guide.md#set-up-the-tools).
The code is in `src/main.cpp`, the scripts in `scripts/`.
"""
GUIDE = """# Guide

## Set up the tools

Run `scripts/run.sh`, see [above](#guide).
"""

# (name, file to plant, its text, expected fault or None when the check must pass)
CASES = [
    ("a wrong path in the README", "README.md", README + "See `src/mian.cpp`.\n",
     "README.md:5: `src/mian.cpp` does not exist"),
    ("a wrong path in a page", "docs/guide.md", GUIDE + "Then `scripts/test.sh --all`.\n",
     "docs/guide.md:6: `scripts/test.sh` does not exist"),
    ("a file named as a folder", "docs/guide.md", GUIDE + "In `src/main.cpp/`.\n",
     "`src/main.cpp/` does not exist"),
    ("a pattern that matches nothing", "docs/guide.md", GUIDE + "All of `src/*.c`.\n",
     "`src/*.c` does not exist"),
    ("a page the README doesn't link", "docs/extra.md", "# Extra\n",
     "README.md: no link to docs/extra.md"),
    ("a link to no file", "docs/guide.md", GUIDE + "See [this](missing.md).\n",
     "docs/guide.md:6: the link missing.md leads to no file"),
    ("a link to no heading", "README.md", README + "See [this](docs/guide.md#set-up).\n",
     "the link docs/guide.md#set-up leads to no heading of docs/guide.md"),
    ("a link to no heading of its own page", "docs/guide.md", GUIDE + "See [here](#nowhere).\n",
     "the link #nowhere leads to no heading of docs/guide.md"),
    ("words that are not repository paths", "docs/guide.md", GUIDE + (
        "Install into `bin/plughost` and `/usr/lib/x86_64-linux-gnu/`, from `../lib/x/`;\n"
        "build into `build/<preset>/bin/` and `build/linux/none`, package into `dist/none.deb`;\n"
        "`src/<name>.cpp`, `src/$NAME`, `src/{a,b}.cpp`, `\"codec/png.h\"`, `a/b|c/d`,\n"
        "`src/*.cpp` and `src/` all exist, as does `scripts/run.sh ARGUMENT`.\n"
        "```sh\nscripts/missing.sh src/missing/\n```\n"), None),
]


def plant(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as file:
            file.write(text)


class CheckDocsTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            plant(root, {"src/main.cpp": "", "scripts/run.sh": "", **files})
            result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def test_planted_repository_passes(self):
        status, output = self.run_check({"README.md": README, "docs/guide.md": GUIDE})
        self.assertEqual(status, 0, output)

    def test_each_fault_is_found_and_named(self):
        for name, path, text, fault in CASES:
            with self.subTest(name):
                status, output = self.run_check(
                    {"README.md": README, "docs/guide.md": GUIDE, path: text})
                if fault is None:
                    self.assertEqual(status, 0, output)
                else:
                    self.assertEqual(status, 1, output)
                    self.assertIn(fault, output)


if __name__ == "__main__":
    unittest.main()
