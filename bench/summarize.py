#!/usr/bin/env python3
"""Summary table of a vornix_bench run: time per record, throughput, the ratio of ours to each
baseline, and the targets the suite is held to.

    python3 bench/summarize.py build/bench/results.json [MORE.json ...] [--markdown] [--strict]
                               [--plot FILE]

Reads Google Benchmark's JSON output (--benchmark_out_format=json), of one run or of several runs
of different groups (`make bench` runs the end-to-end groups in a process of their own), whose
results it takes together. A benchmark is named
"<comparison>/<side>" and has the counter "records" (records per iteration). With repetitions,
times are medians. A ratio is ours' throughput divided by the baseline's, so above 1 means ours
is faster; it is taken per round (the repetitions with the same index, which the suite runs in
one interleaved round), and the table gives the median and the minimum of those ratios; a
target is judged on the median. --strict exits with status 1 when a target is missed or a
benchmark failed. --plot writes a chart of records per second per side of each comparison (PNG or SVG by the file's
ending) with matplotlib, which only that option needs.
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
import textwrap
from dataclasses import dataclass, field

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


@dataclass(frozen=True)
class Baseline:
    side: str
    description: str
    min_ratio: float | None = None  # ours' throughput / the baseline's must reach this
    note: str = ""


@dataclass(frozen=True)
class Comparison:
    name: str
    title: str
    baselines: tuple[Baseline, ...]


SAME_WORK = ("Baselines decode into a struct with the same 23 fields in the same types "
             "(std::optional members), apply the same type checks and parse dates with "
             "vornix::Date::parse: only the container code differs.")

COMPARISONS = (
    Comparison("json_to_records", "JSON text -> records (parse + decode)", (
        Baseline("boost_json_hand", "Boost.JSON by hand", 0.9),
        Baseline("nlohmann", "nlohmann::json", 5.0),
        Baseline("simdjson_dom", "simdjson DOM by hand"),
        Baseline("simdjson_ondemand", "simdjson on-demand by hand", 1.4),
    )),
    Comparison("json_to_records_reused", "JSON text -> records kept (reused)", (
        Baseline("simdjson_ondemand", "simdjson on-demand by hand, same reuse", 1.5),
    )),
    Comparison("json_decode_only", "parsed Boost.JSON value -> records", (
        Baseline("boost_json_hand", "Boost.JSON by hand", None, "container cost alone"),
    )),
    Comparison("records_to_json", "records -> JSON text", (
        Baseline("boost_json_hand", "Boost.JSON by hand", 7.0),
        Baseline("nlohmann", "nlohmann::json"),
        Baseline("hand_text", "text by hand into one buffer", None, "validates every text"),
    )),
    Comparison("records_to_json_reused", "records -> JSON text, kept string (reused)", (
        Baseline("boost_json_hand", "Boost.JSON by hand, same output reuse", 7.0),
        Baseline("hand_text", "text by hand, same reuse", None, "validates every text"),
    )),
    Comparison("sqlite_rows_to_records", "SQLite rows -> records", (
        Baseline("raw_sqlite", "raw sqlite3_column_* loop", 1.0),
    )),
    Comparison("sqlite_records_to_rows", "records -> SQLite rows (one transaction)", (
        Baseline("raw_sqlite", "raw sqlite3_bind_* loop", 1.0),
    )),
    Comparison("transaction_write", "records -> LocalDatabase, typed write body", (
        Baseline("connection_body", "a sqlite3* body with writeAll", 0.95, "time within 5%"),
    )),
    Comparison("transaction_read", "LocalDatabase -> records, typed read body", (
        Baseline("connection_body", "a sqlite3* body with readAll", 0.95, "time within 5%"),
    )),
    Comparison("import_100000", "vornix import of 100,000 messages through the engine core", (
        Baseline("plain_tables", "the same import into plain tables", 1 / 3, "time within 3x"),
    )),
    Comparison("import_1000000", "vornix import of 1,000,000 messages through the engine core", (
        Baseline("plain_tables", "the same import into plain tables", 1 / 3, "time within 3x"),
    )),
    Comparison("equal_and_hash_ascii", "equality + hashing, ASCII texts", (
        Baseline("bytewise", "byte-wise", 1 / 1.5, "time within 1.5x"),
    )),
    Comparison("equal_ascii", "equality, ASCII texts", (Baseline("bytewise", "byte-wise"),)),
    Comparison("hash_ascii", "hashing, ASCII texts", (Baseline("bytewise", "byte-wise"),)),
    Comparison("equal_and_hash_nfc", "equality + hashing, non-ASCII texts in NFC", (
        Baseline("bytewise", "byte-wise"),
    )),
    Comparison("equal_nfc", "equality, non-ASCII NFC", (Baseline("bytewise", "byte-wise"),)),
    Comparison("hash_nfc", "hashing, non-ASCII NFC", (Baseline("bytewise", "byte-wise"),)),
    Comparison("equal_and_hash_nfd", "equality + hashing, non-ASCII texts in NFD", (
        Baseline("bytewise", "byte-wise", None, "ours normalises to hash"),
    )),
    Comparison("equal_nfd", "equality, non-ASCII NFD", (Baseline("bytewise", "byte-wise"),)),
    Comparison("hash_nfd", "hashing, non-ASCII NFD", (Baseline("bytewise", "byte-wise"),)),
    Comparison("equal_nfc_vs_nfd", "equality of NFC records with their NFD twins", ()),
)

NOTES = ("Ratios are ours' throughput over the other side's, so above 1 means ours is faster. "
         "From text, ours is vornix::decodeJsonArray (flat record objects read in one pass "
         "straight into the records, others from the parser's events) and the hand decoder "
         "parses with "
         "boost::json::parse (default storage), as a user would; from a parsed value both read "
         "the same tree. The Boost.JSON hand decoder looks every key up with if_contains, the "
         "on-demand one walks each object's members once and dispatches on the key; simdjson "
         "reuses its parser between iterations. To text, ours is vornix::encodeJsonArrayText "
         "(texts prefetched, copied in the scan that checks them, UTF-8 validated by simdjson "
         "where a text is not ASCII), the Boost.JSON writer builds one array of objects and "
         "serializes it, the text writer by hand appends each piece to one string and validates "
         "every text with simdjson. In the reused comparisons each side keeps what it writes "
         "into from the round before: ours decodes into the same vector (decodeJsonArray(text, "
         "records): texts assigned into the ones the records hold) and the on-demand decoder "
         "the same way (texts assigned into the messages' own, what an object leaves out made "
         "absent); the writers clear one kept string and write into it (ours "
         "appendJsonArrayText, Boost.JSON's serializer into the string's room; its tree is "
         "built anew each round). The SQLite sides run the same SQL on an in-memory database "
         "and copy every text they bind: the raw loop through SQLITE_TRANSIENT, ours into "
         "buffers its encoder keeps; the raw loops reach columns by position. The "
         "byte-wise sides feed the same SipHash the same bytes, without the canonical (NFC) "
         "checks. allChildren walks from \"\" (every project); freeing its result is not timed, "
         "and glibc is made to finish that free before the next call. Its sorted form is kept "
         "only while it beats the plain hash-map form by the target at 100,000 projects. "
         "Copying the list is the least a walk that returns copies must do, at each size. "
         "The first sync runs against the test sync service (Python, a child process); the "
         "transport floor is the same stream request through the same libcurl transport, read "
         "until the first checkpoint_complete, so the service's own speed is in both. "
         "Spread is the coefficient of variation over the repetitions.")

TREE = "all_children"
TREE_PLAIN = "all_children_hash_map"  # the plain form that allChildren's sorted form must beat
TREE_PLAIN_MIN_RATIO = 1.3  # at TREE_PLAIN_SIZE projects, or the plain form is to be used
TREE_PLAIN_SIZE = 100_000
TREE_FLOOR = "list_copy"  # the same lists copied as they stand: what copying alone costs
TABLE = "table_read"
FIRST_SYNC = "first_sync_"  # "first_sync_<format>/<rows>": ours, with the floor in counters
FIRST_SYNC_COUNTERS = ("floor_s", "ours_s", "ratio", "replay_s", "replay_lines_s", "replay_apply_s",
                       "peak_rss_mb", "stream_mb")
FIRST_SYNC_MAX_RATIO = 1.15  # ours' time over the floor's
FIRST_SYNC_MAX_RSS_MB = 64.0


@dataclass
class Result:
    name: str
    seconds: float | None = None  # real time per iteration
    records: float | None = None
    repetitions: int = 0
    error: str = ""
    spread: float | None = None  # coefficient of variation over repetitions
    counters: dict[str, list[float]] = field(default_factory=dict)  # per repetition
    rounds: dict[int, float] = field(default_factory=dict)  # real time by repetition index

    @property
    def per_record(self) -> float | None:
        if self.seconds is None or not self.records:
            return None
        return self.seconds / self.records

    @property
    def throughput(self) -> float | None:
        per_record = self.per_record
        return None if not per_record else 1.0 / per_record


@dataclass
class Row:
    cells: list[str]
    verdict: str = ""


@dataclass
class Report:
    rows: list[Row] = field(default_factory=list)
    missed: list[str] = field(default_factory=list)
    errors: list[str] = field(default_factory=list)


def base_name(entry: dict) -> str:
    """ "json_to_records/ours/real_time" -> "json_to_records/ours"."""
    parts = entry.get("run_name", entry["name"]).split("/")
    return "/".join(parts[:2])


def load(path: str) -> tuple[dict, dict[str, Result]]:
    with open(path, encoding="utf-8") as handle:
        document = json.load(handle)
    samples: dict[str, list[float]] = {}
    results: dict[str, Result] = {}
    for entry in document.get("benchmarks", []):
        name = base_name(entry)
        result = results.setdefault(name, Result(name))
        if entry.get("error_occurred"):
            result.error = entry.get("error_message", "failed")
            continue
        if entry.get("run_type") == "aggregate":
            continue  # recomputed below from the repetitions
        seconds = entry["real_time"] * TIME_UNITS[entry.get("time_unit", "ns")]
        samples.setdefault(name, []).append(seconds)
        result.rounds[entry.get("repetition_index", len(result.rounds))] = seconds
        result.records = entry.get("records", result.records)
        for key in FIRST_SYNC_COUNTERS:
            if key in entry:
                result.counters.setdefault(key, []).append(entry[key])
    for name, values in samples.items():
        result = results[name]
        result.seconds = statistics.median(values)
        result.repetitions = len(values)
        if len(values) > 1 and result.seconds:
            result.spread = statistics.stdev(values) / statistics.mean(values)
    return document.get("context", {}), results


def round_ratios(ours: Result, other: Result) -> list[float]:
    """Ours' throughput over the other side's in each round both ran, or the ratio of the
    medians when the runs share no round."""
    same = sorted(set(ours.rounds) & set(other.rounds))
    ratios = [other.rounds[i] / ours.rounds[i] for i in same if ours.rounds[i] > 0]
    if ratios:
        return ratios
    if ours.throughput and other.throughput:
        return [ours.throughput / other.throughput]
    return []


def time_text(seconds: float | None) -> str:
    if seconds is None:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def rate_text(per_second: float | None) -> str:
    if per_second is None:
        return "-"
    for suffix, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if per_second >= scale:
            return f"{per_second / scale:.3g} {suffix}/s"
    return f"{per_second:.3g} /s"


def spread_text(result: Result) -> str:
    return "-" if result.spread is None else f"{100 * result.spread:.1f}%"


def describe(report: Report, title: str, side: str, result: Result | None,
             ratio: str = "", target: str = "", verdict: str = "") -> None:
    if result is None:
        report.rows.append(Row([title, side, "not run", "", "", "", "", ""]))
        return
    if result.error:
        report.rows.append(Row([title, side, "error: " + result.error, "", "", "", "", ""]))
        report.errors.append(f"{result.name}: {result.error}")
        return
    report.rows.append(Row([title, side, time_text(result.per_record),
                            rate_text(result.throughput), spread_text(result), ratio, target,
                            verdict]))


def sized(results: dict[str, Result], prefix: str) -> list[str]:
    """The names "<prefix>/<size>" in the results, smallest size first."""
    return sorted((name for name in results if name.startswith(prefix + "/")),
                  key=lambda name: int(name.split("/")[1]))


def summarize_growth(report: Report, results: dict[str, Result], seen: set[str], prefix: str,
                     title: str) -> None:
    """Rows "<prefix>/<size>", each with its time per record over the smallest size's."""
    sizes = sized(results, prefix)
    smallest = results[sizes[0]] if sizes else None
    for index, name in enumerate(sizes):
        seen.add(name)
        result = results[name]
        ratio = ""
        if index > 0 and smallest and smallest.per_record and result.per_record:
            ratio = f"{result.per_record / smallest.per_record:.2f}x time"
        describe(report, title if index == 0 else "", f"{int(name.split('/')[1]):,} projects",
                 result, ratio)


def summarize_plain_tree(report: Report, results: dict[str, Result], seen: set[str]) -> None:
    """Rows "all_children_hash_map/<size>", each with allChildren's throughput over its own."""
    for index, name in enumerate(sized(results, TREE_PLAIN)):
        seen.add(name)
        size = int(name.split("/")[1])
        plain = results[name]
        ours = results.get(f"{TREE}/{size}")
        ratio = target = verdict = ""
        if ours and ours.throughput and plain.throughput:
            value = ours.throughput / plain.throughput
            ratio = f"{value:.2f}x"
            if size == TREE_PLAIN_SIZE:
                target = f">= {TREE_PLAIN_MIN_RATIO:.2f}x"
                verdict = "met" if value >= TREE_PLAIN_MIN_RATIO else "MISSED"
                if value < TREE_PLAIN_MIN_RATIO:
                    report.missed.append(f"allChildren against its plain hash-map form at "
                                         f"{size:,} projects: {ratio}, target {target}")
        describe(report, "plain hash-map walk, per project" if index == 0 else "",
                 f"{size:,} projects", plain, ratio, target, verdict)


def median_and_spread(values: list[float]) -> tuple[float, float | None]:
    median = statistics.median(values)
    mean = statistics.mean(values)
    spread = statistics.stdev(values) / mean if len(values) > 1 and mean else None
    return median, spread


def summarize_first_sync(report: Report, results: dict[str, Result], seen: set[str]) -> None:
    """Rows "first_sync_<format>/<rows>": ours against the transport floor, and peak memory."""
    names = sorted((name for name in results if name.startswith(FIRST_SYNC)),
                   key=lambda name: (int(name.split("/")[1]), name))
    for name in names:
        seen.add(name)
        result = results[name]
        wire, rows = name[len(FIRST_SYNC):].split("/")
        title = f"first sync, {wire.upper()}, {int(rows):,} rows"
        describe(report, title, "ours (connect to disconnect)", result)
        if result.error or not result.counters.get("ratio"):
            continue
        ratio, ratio_spread = median_and_spread(result.counters["ratio"])
        met = ratio <= FIRST_SYNC_MAX_RATIO
        if not met:
            report.missed.append(f"{title}: {ratio:.2f}x the transport floor's time, target "
                                 f"<= {FIRST_SYNC_MAX_RATIO:.2f}x")
        for key, side in (("floor_s", "transport floor (same request, bytes dropped)"),
                          ("replay_s", "ours on the recorded stream, no service"),
                          ("replay_lines_s", "  of which taking in the data lines"),
                          ("replay_apply_s", "  of which applying the checkpoint")):
            if not result.counters.get(key):
                continue
            median, spread = median_and_spread(result.counters[key])
            side_result = Result(name, median, result.records, len(result.counters[key]),
                                 spread=spread)
            cells_ratio = target = verdict = ""
            if key == "floor_s":
                spread_note = "" if ratio_spread is None else f" ({100 * ratio_spread:.0f}%)"
                cells_ratio = f"{ratio:.2f}x time{spread_note}"
                target = f"<= {FIRST_SYNC_MAX_RATIO:.2f}x"
                verdict = "met" if met else "MISSED"
            describe(report, "", side, side_result, cells_ratio, target, verdict)
        if result.counters.get("peak_rss_mb"):
            rss = max(result.counters["peak_rss_mb"])
            rss_met = rss < FIRST_SYNC_MAX_RSS_MB
            if not rss_met:
                report.missed.append(f"{title}: peak RSS {rss:.1f} MB, target "
                                     f"< {FIRST_SYNC_MAX_RSS_MB:.0f} MB")
            report.rows.append(Row(["", "peak RSS of a first sync (own process)", f"{rss:.1f} MB",
                                    "", "", "", f"< {FIRST_SYNC_MAX_RSS_MB:.0f} MB",
                                    "met" if rss_met else "MISSED"]))


def summarize(results: dict[str, Result]) -> Report:
    report = Report()
    seen: set[str] = set()
    for comparison in COMPARISONS:
        ours_name = f"{comparison.name}/ours"
        ours = results.get(ours_name)
        seen.add(ours_name)
        sides = [ours_name] + [f"{comparison.name}/{b.side}" for b in comparison.baselines]
        if not any(name in results for name in sides):
            continue  # filtered out of this run
        describe(report, comparison.title, "ours", ours)
        for baseline in comparison.baselines:
            name = f"{comparison.name}/{baseline.side}"
            seen.add(name)
            other = results.get(name)
            ratio = target = verdict = ""
            ratios = round_ratios(ours, other) if ours and other else []
            if ratios:
                value = statistics.median(ratios)
                ratio = f"{value:.2f}x"
                if len(ratios) > 1:
                    ratio += f" (min {min(ratios):.2f}x)"
                if baseline.min_ratio is not None:
                    target = f">= {baseline.min_ratio:.2f}x"
                    met = value >= baseline.min_ratio
                    verdict = "met" if met else "MISSED"
                    if not met:
                        report.missed.append(f"{comparison.title} against {baseline.description}:"
                                             f" {ratio}, target {target}")
            if baseline.note:
                verdict = f"{verdict} ({baseline.note})".strip()
            describe(report, "", baseline.description, other, ratio, target, verdict)

    summarize_growth(report, results, seen, TREE, "allChildren(of: \"\") per project")
    summarize_plain_tree(report, results, seen)
    summarize_growth(report, results, seen, TREE_FLOOR, "copying the list, per project")

    for side, title, label in (("first", "table() per record type", "first read (one sample)"),
                               ("later", "", "later read")):
        name = f"{TABLE}/{side}"
        seen.add(name)
        if name in results:
            describe(report, title, label, results[name])

    summarize_first_sync(report, results, seen)

    for name in sorted(set(results) - seen):
        describe(report, "other", name, results[name])
    return report


def render(report: Report, markdown: bool) -> str:
    header = ["Comparison", "Side", "Per record", "Throughput", "Spread",
              "Ours vs side (per round: median, min)",
              "Target", "Result"]
    rows = [header] + [row.cells for row in report.rows]
    if markdown:
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        lines += ["| " + " | ".join(cells) + " |" for cells in rows[1:]]
        return "\n".join(lines)
    widths = [max(len(cells[i]) for cells in rows) for i in range(len(header))]
    lines = []
    for number, cells in enumerate(rows):
        if number > 0 and cells[0]:
            lines.append("")
        lines.append("  ".join(cell.ljust(width) for cell, width in zip(cells, widths)).rstrip())
        if number == 0:
            lines.append("  ".join("-" * width for width in widths))
    return "\n".join(lines)


def plot(results: dict[str, Result], path: str) -> None:
    """Horizontal bars of records/s, one group per comparison, ours first and highlighted."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels: list[str] = []
    rates: list[float] = []
    colours: list[str] = []
    spreads: list[float] = []
    for comparison in COMPARISONS:
        sides = [("ours", "ours")] + [(b.side, b.description) for b in comparison.baselines]
        found = [(label, results.get(f"{comparison.name}/{side}")) for side, label in sides]
        found = [(label, r) for label, r in found if r is not None and r.throughput]
        if not found:
            continue
        for index, (label, result) in enumerate(found):
            labels.append(f"{comparison.title}: {label}" if index == 0 else label)
            rates.append(result.throughput)
            spreads.append(result.throughput * (result.spread or 0.0))
            colours.append("tab:blue" if label == "ours" else "tab:gray")
        labels.append("")
        rates.append(0.0)
        spreads.append(0.0)
        colours.append("white")
    figure, axes = plt.subplots(figsize=(10, 0.28 * len(labels) + 1))
    positions = list(range(len(labels)))
    axes.barh(positions, rates, xerr=spreads, color=colours, error_kw={"elinewidth": 0.8})
    axes.set_yticks(positions, labels, fontsize=7)
    axes.invert_yaxis()
    axes.set_xscale("log")
    axes.set_xlabel("records per second (log scale; bars: median, whiskers: one standard deviation)")
    axes.set_title("vornix_bench: ours (blue) and each baseline, records per second")
    figure.tight_layout()
    figure.savefig(path, dpi=120)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", nargs="+",
                        help="JSON written by vornix_bench --benchmark_out=..., one per run")
    parser.add_argument("--markdown", action="store_true", help="print a Markdown table")
    parser.add_argument("--strict", action="store_true",
                        help="exit with status 1 when a target is missed or a benchmark failed")
    parser.add_argument("--plot", metavar="FILE", help="write a chart of records/s per side")
    args = parser.parse_args(argv)

    contexts, results = [], {}
    for path in args.results:
        context, found = load(path)
        contexts.append(context)
        results.update(found)
    context = contexts[0]
    if args.plot:
        plot(results, args.plot)
    report = summarize(results)
    repetitions = max((r.repetitions for r in results.values()), default=0)
    load_texts = []
    for each in contexts:
        load_average = each.get("load_avg") or []
        load_texts.append(" ".join(f"{value:.1f}" for value in load_average) if load_average
                          else "?")
    runs = f"{len(contexts)} runs, " if len(contexts) > 1 else ""
    print(f"vornix_bench on {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs, "
          f"{runs}load average {' / '.join(load_texts)} at the start; median of {repetitions} "
          f"repetitions, real time; ratios per round.")
    print("Baselines: Boost " + context.get("boost", "?") + ", nlohmann_json " +
          context.get("nlohmann_json", "?") + ", simdjson " + context.get("simdjson", "?") +
          " (" + context.get("simdjson_kernel", "?") + "), SQLite " + context.get("sqlite", "?") +
          ".")
    print()
    print(render(report, args.markdown))
    print()
    print(textwrap.fill("Notes: " + SAME_WORK + " " + NOTES, width=100))
    if report.missed:
        print()
        print("Targets missed:")
        for line in report.missed:
            print("  - " + line)
    if report.errors:
        print()
        print("Benchmarks that failed:")
        for line in report.errors:
            print("  - " + line)
    if args.strict and (report.missed or report.errors):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
