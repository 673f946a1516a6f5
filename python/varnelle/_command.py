# SPDX-License-Identifier: MIT
"""The `varnelle` command: the bundled plughost, with the arguments given."""

import os
import subprocess
import sys

from ._files import plughost_path


def main() -> None:
    program = plughost_path()
    if os.name == "posix":
        # plughost in this process's place: its exit status, signals and terminal are the caller's.
        os.execv(program, [program, *sys.argv[1:]])
    sys.exit(subprocess.call([program, *sys.argv[1:]]))
