#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the Debian changelog of the package from CHANGELOG.md.

Usage: changelog.py CHANGELOG_MD VERSION MAINTAINER
Prints one entry for each release of CHANGELOG.md from VERSION down, newest first; the Unreleased
section is left out. Each of a release's items becomes one "*" line, wrapped at 79 columns, and
the entry is dated at midnight UTC of the release's date. Fails when CHANGELOG.md has no section
for VERSION, so a package never goes out with a changelog that doesn't name its version.
"""

import datetime
import email.utils
import re
import sys
import textwrap

RELEASE = re.compile(r"^## \[(?P<version>[^\]]+)\] - (?P<date>\d{4}-\d{2}-\d{2})\s*$")
# Markdown that reads as noise in plain text: code spans and links.
LINK = re.compile(r"\[([^\]]*)\]\([^)]*\)")


def plain(text):
    return LINK.sub(r"\1", text).replace("`", "")


def releases(lines):
    """Yields (version, date, items) for each dated release, in the file's order."""
    version, date, items = None, None, []
    for line in lines:
        if line.startswith("## "):
            if version is not None:
                yield version, date, items
            match = RELEASE.match(line)
            version = match["version"] if match else None
            date = match["date"] if match else None
            items = []
        elif version is None:
            continue
        elif line.startswith("- "):
            items.append(line[2:].strip())
        elif line.startswith("  ") and line.strip() and items:
            items[-1] += " " + line.strip()
    if version is not None:
        yield version, date, items


def entry(version, date, items, maintainer):
    day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    lines = [f"varnelle ({version}) unstable; urgency=medium", ""]
    for item in items:
        lines += textwrap.wrap(plain(item), 79, initial_indent="  * ", subsequent_indent="    ",
                               break_on_hyphens=False)
    lines += ["", f" -- {maintainer}  {email.utils.format_datetime(day)}"]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    path, version, maintainer = sys.argv[1:]
    with open(path, encoding="utf-8") as changelog:
        found = list(releases(changelog.read().splitlines()))
    versions = [release[0] for release in found]
    if version not in versions:
        sys.exit(f"changelog.py: {path} has no section '## [{version}] - YYYY-MM-DD'")
    kept = found[versions.index(version):]
    empty = [release[0] for release in kept if not release[2]]
    if empty:
        sys.exit(f"changelog.py: {path}: release {empty[0]} lists no changes")
    print("\n\n".join(entry(*release, maintainer) for release in kept))


if __name__ == "__main__":
    main()
