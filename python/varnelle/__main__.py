# SPDX-License-Identifier: MIT
"""python -m varnelle: the bundled plughost, as the `varnelle` command."""

from ._command import main

main()
