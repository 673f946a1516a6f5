# SPDX-License-Identifier: MIT
"""Runs scripts/bench-host.sh's commands in interleaved rounds and prints its tables.

Usage: host_comparison.py COMMANDS.tsv ROUNDS

Each line of COMMANDS.tsv is "table<TAB>row<TAB>tool<TAB>shell command". Every round runs every
command once, in the file's order, so that a machine whose load comes and goes weighs on every
command alike. A row's ratios are the medians of each round's ratio of plughost to the other tool
(plughost is the row's first tool); times are medians of the rounds, processor time is user plus
system time of the command and everything it ran, peak memory the largest resident set. A table
named "..., one core" beside one named "..., all N cores" adds each tool's speed-up.
"""

import collections
import statistics
import subprocess
import sys
import tempfile
import time


def run(command):
    """Wall and processor seconds, and peak MB, of one run. GNU time starts the command: a child
    forked from this Python process would count its pages as resident too."""
    with tempfile.NamedTemporaryFile("r") as figures:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", figures.name,
                                  "bash", "-c", command],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if process.returncode != 0:
            sys.exit(f"failed ({process.returncode}): {command}\n"
                     + process.stderr.decode(errors="replace"))
        user, system, peak = figures.read().split()[-3:]
    return wall, float(user) + float(system), int(peak) / 1024


def main():
    lines = [line.rstrip("\n").split("\t", 3) for line in open(sys.argv[1]) if line.strip()]
    rounds = int(sys.argv[2])
    results = collections.defaultdict(list)  # (table, row, tool) -> [(wall, cpu, peak)]
    for round_number in range(rounds):
        for table, row, tool, command in lines:
            results[(table, row, tool)].append(run(command))
        print(f"round {round_number + 1} of {rounds} done", file=sys.stderr)

    tables = collections.OrderedDict()
    for table, row, tool, _ in lines:
        tables.setdefault(table, collections.OrderedDict()).setdefault(row, [])
        if tool not in tables[table][row]:
            tables[table][row].append(tool)
    for table, rows in tables.items():
        tools = []
        for row_tools in rows.values():
            tools += [tool for tool in row_tools if tool not in tools]
        first = tools[0]
        others = tools[1:]
        print(f"\n### {table}\n")
        header = ["from, to", f"{first} s (CPU s, MB)"] + [f"{tool} s (CPU s, MB)" for tool in others]
        header += [f"{first} / {tool}" for tool in others]
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for row, row_tools in rows.items():
            cells = [row]
            for tool in tools:
                runs = results.get((table, row, tool))
                if not runs:
                    cells.append("-")
                    continue
                wall = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[1] for r in runs)
                peak = max(r[2] for r in runs)
                cells.append(f"{wall:.2f} ({cpu:.2f}, {peak:.0f})")
            mine = results.get((table, row, first))
            for tool in others:
                theirs = results.get((table, row, tool))
                if not mine or not theirs:
                    cells.append("-")
                    continue
                ratios = [a[0] / b[0] for a, b in zip(mine, theirs)]
                cells.append(f"{statistics.median(ratios):.2f}")
            print("| " + " | ".join(cells) + " |")

    # A table ", one core" beside one ", all N cores": how much faster each tool ran with them all,
    # median of each round's ratio.
    for table, rows in tables.items():
        if not table.endswith(", one core"):
            continue
        prefix = table[: -len("one core")]
        wide = next((name for name in tables if name.startswith(prefix) and name != table), None)
        if wide is None:
            continue
        tools = []
        for row_tools in rows.values():
            tools += [tool for tool in row_tools if tool not in tools]
        print(f"\n### {prefix}speed-up with all cores over one\n")
        print("| from, to | " + " | ".join(tools) + " |")
        print("|" + "---|" * (len(tools) + 1))
        for row in rows:
            cells = [row]
            for tool in tools:
                one, many = results.get((table, row, tool)), results.get((wide, row, tool))
                if not one or not many:
                    cells.append("-")
                    continue
                cells.append(f"{statistics.median(a[0] / b[0] for a, b in zip(one, many)):.2f}")
            print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
