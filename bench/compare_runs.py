#!/usr/bin/env python3
"""Compares the suite's ratios between two sets of runs of vornix_bench, e.g. the code before a
change and after it, each run several times on the same machine (alternating, so that both sets
see the same load).

For every comparison both sets measured, each run gives the median of its per-round ratios (ours'
throughput over the baseline's, as summarize.py prints them); a set's value is the median over its
runs, and its range the lowest and highest run. Beside it, how the median of ours' own time per
record moved, which tells a slower ours from a faster baseline. A ratio whose median falls by more than --tolerance
(default 5%) from the first set to the second is flagged, and so is one whose every run after is
below every run before (with two runs or more a side), which the spread of the runs cannot explain.

  bench/compare_runs.py --before old_1.json old_2.json --after new_1.json new_2.json
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from summarize import (FIRST_SYNC, TREE, TREE_PLAIN, Result, load,  # noqa: E402
                       round_ratios)


def ratios_of_run(results: dict[str, Result]) -> dict[str, float]:
    """Each ratio of the run, above 1 meaning ours is faster: "<group>/<baseline>" -> the median
    of the per-round ratios of ours to that baseline; "all_children/<n> vs hash map" the same
    for the sorted walk against the plain one; "first_sync_<format>/<rows> vs floor" the
    transport floor's time over ours (the inverse of the ratio the benchmark reports)."""
    ratios: dict[str, float] = {}
    for name, ours in results.items():
        group, _, side = name.partition("/")
        if ours.error:
            continue
        if side == "ours":
            for other_name, other in results.items():
                other_group, _, other_side = other_name.partition("/")
                if other_group != group or other_side == "ours" or other.error:
                    continue
                per_round = round_ratios(ours, other)
                if per_round:
                    ratios[f"{group}/{other_side}"] = statistics.median(per_round)
        elif group == TREE:
            plain = results.get(f"{TREE_PLAIN}/{side}")
            per_round = round_ratios(ours, plain) if plain and not plain.error else []
            if per_round:
                ratios[f"{name} vs hash map"] = statistics.median(per_round)
        elif group.startswith(FIRST_SYNC) and ours.counters.get("ratio"):
            ratios[f"{name} vs floor"] = 1 / statistics.median(ours.counters["ratio"])
    return ratios


def ours_time(results: dict[str, Result], ratio: str) -> float | None:
    """The time per record of ours' side of a ratio, where the ratio has one."""
    name = ratio.split(" vs ")[0]
    group = name.split("/")[0]
    ours = results.get(name if " vs " in ratio else f"{group}/ours")
    return ours.per_record if ours and not ours.error else None


def collect(paths: list[str]) -> tuple[dict[str, list[float]], dict[str, list[float]]]:
    """Per ratio, its value in each run, and ours' time per record in each run."""
    by_ratio: dict[str, list[float]] = {}
    times: dict[str, list[float]] = {}
    for path in paths:
        _, results = load(path)
        for name, value in ratios_of_run(results).items():
            by_ratio.setdefault(name, []).append(value)
            time = ours_time(results, name)
            if time is not None:
                times.setdefault(name, []).append(time)
    return by_ratio, times


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", nargs="+", required=True, help="runs of the code before")
    parser.add_argument("--after", nargs="+", required=True, help="runs of the code after")
    parser.add_argument("--tolerance", type=float, default=0.05,
                        help="the fall of a median that is flagged (default 0.05)")
    parser.add_argument("--markdown", action="store_true", help="print a Markdown table")
    args = parser.parse_args(argv)

    (before, times_before), (after, times_after) = collect(args.before), collect(args.after)
    rows = []
    flagged = 0
    for name in sorted(set(before) & set(after)):
        old, new = before[name], after[name]
        old_median, new_median = statistics.median(old), statistics.median(new)
        change = new_median / old_median - 1
        notes = []
        if change < -args.tolerance:
            notes.append(f"fell more than {args.tolerance:.0%}")
        if len(old) > 1 and len(new) > 1 and max(new) < min(old):
            notes.append("every run below every run before")
        flagged += bool(notes)
        # Whether ours' own time moved tells a slower ours from a faster baseline.
        ours_change = ""
        if times_before.get(name) and times_after.get(name):
            moved = statistics.median(times_after[name]) / statistics.median(times_before[name])
            ours_change = f"{moved - 1:+.1%}"
        rows.append((name, f"{old_median:.2f} ({min(old):.2f}-{max(old):.2f})",
                     f"{new_median:.2f} ({min(new):.2f}-{max(new):.2f})", f"{change:+.1%}",
                     ours_change, "; ".join(notes)))
    only = sorted(set(before) ^ set(after))

    header = ("ratio", f"before, {len(args.before)} runs", f"after, {len(args.after)} runs",
              "change", "ours' time", "")
    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for row in rows:
            print("| " + " | ".join(row) + " |")
    else:
        widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
        for row in [header] + rows:
            print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())
    if only:
        print("\nIn one set only: " + ", ".join(only))
    print(f"\n{flagged} of {len(rows)} ratios flagged")
    return 1 if flagged else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
