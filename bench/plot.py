#!/usr/bin/python3
"""Draws the picture of a qalnet-bench run from the CSV it wrote.

    plot.py TABLE.csv PICTURE.png

Left: echo throughput against the message size (the module's host and the
two raw echo servers, log scales, the bars span the repetitions' minimum and
maximum). Middle: the latency percentiles of small round trips. Right: the
tools as built, each figure relative to its reference (qalnet-client's round
trips per second to the module's client's, its time for the large request to
the plain program's), with the targets, and qalnet-host's idle CPU time.
"""
import csv
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import ticker  # noqa: E402

ECHO_SERVERS = [
    ("host", "module (qalnet-host)"),
    ("plain500", "raw echo, 500-byte recv"),
    ("plain65536", "raw echo, 64 KiB recv"),
]
ROUND_TRIPS = [
    ("rt.module", "module <-> module"),
    ("rt.mixed", "module server, plain blocking client"),
    ("rt.plain", "plain blocking sockets"),
    ("rt.spin", "plain spinning sockets"),
    ("rt.zmq", "ZeroMQ"),
    ("rt.one.module", "module, both on one processor"),
    ("rt.one.plain", "plain blocking, both on one processor"),
]
TOOL_RATIOS = [
    ("tools.rt.client.rate", "tools.rt.module.rate", "round trips/s:\nqalnet-client / module", 0.90),
    ("tools.big.client.s", "tools.big.plain.s", "large request, time:\nqalnet-client / plain", 1.50),
]
IDLE = [("tools.idle.waiting.cpu", "waiting"), ("tools.idle.silent.cpu", "silent client")]
PERCENTILES = [("p50", 50), ("p90", 90), ("p99", 99), ("p999", 99.9)]
UNITS = {"KiB": 1024, "MiB": 1024 * 1024}


def read_table(path):
    """The heading and the rows that name a figure, by key."""
    with open(path, newline="") as file:
        heading = file.readline().lstrip("# ").strip()
        rows = {row["key"]: row for row in csv.DictReader(file) if row["key"]}
    return heading, rows


def echo_series(rows, server):
    """(sizes in bytes, medians, minima, maxima) of one echo server."""
    points = []
    for key, row in rows.items():
        match = re.fullmatch(r"echo\.%s\.(\d+) (KiB|MiB)\.mbps" % re.escape(server), key)
        if match:
            size = int(match.group(1)) * UNITS[match.group(2)]
            points.append((size, float(row["median"]), float(row["min"]), float(row["max"])))
    points.sort()
    return [list(column) for column in zip(*points)] if points else None


def size_label(size):
    return "%d MiB" % (size // UNITS["MiB"]) if size >= UNITS["MiB"] else "%d KiB" % (size // 1024)


def draw_tools(axes, rows):
    """The tools' figures relative to their references, medians with the
    repetitions' range; qalnet-host's idle CPU time as a note."""
    bars = [(label, float(rows[a]["median"]) / float(rows[b]["median"]), target)
            for a, b, label, target in TOOL_RATIOS if a in rows and b in rows]
    for at, (label, ratio, target) in enumerate(bars):
        axes.bar(at, ratio, color="tab:blue", width=0.6)
        axes.text(at, ratio, "%.2f" % ratio, ha="center", va="bottom")
        axes.hlines(target, at - 0.4, at + 0.4, colors="tab:red", linestyles="dashed",
                    label="target" if at == 0 else None)
    axes.set_xticks(range(len(bars)))
    axes.set_xticklabels([label for label, _, _ in bars])
    axes.axhline(1.0, color="gray", linewidth=0.8)
    idle = ["%s %s ms" % (label, rows[key]["median"]) for key, label in IDLE if key in rows]
    axes.set_title("The tools against their references")
    axes.set_ylabel("ratio (median of the repetitions)")
    if idle:
        axes.set_xlabel("qalnet-host CPU per 10 s idle: " + ", ".join(idle))
    if bars:
        axes.legend()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot.py TABLE.csv PICTURE.png")
    heading, rows = read_table(sys.argv[1])
    figure, (echo, latency, tools) = plt.subplots(
        1, 3, figsize=(19, 5.2), gridspec_kw={"width_ratios": [3, 3, 2]})

    sizes = set()
    for server, label in ECHO_SERVERS:
        series = echo_series(rows, server)
        if series is None:
            continue
        size, median, low, high = series
        sizes.update(size)
        echo.errorbar(size, median, yerr=[[m - l for m, l in zip(median, low)],
                                          [h - m for m, h in zip(median, high)]],
                      marker="o", capsize=3, label=label)
    echo.set_xscale("log", base=2)
    echo.set_yscale("log")
    echo.set_xticks(sorted(sizes))
    echo.set_xticklabels([size_label(size) for size in sorted(sizes)])
    echo.minorticks_off()
    echo.set_xlabel("request size (the reply is 21 bytes longer)")
    echo.set_ylabel("MB/s of request per round trip")
    echo.set_title("Echo: throughput against message size")
    echo.grid(True, which="major", alpha=0.3)
    echo.legend()

    for prefix, label in ROUND_TRIPS:
        points = [(q, float(rows[prefix + "." + name]["median"]))
                  for name, q in PERCENTILES if prefix + "." + name in rows]
        if points:
            latency.plot([str(q) for q, _ in points], [us for _, us in points], marker="o",
                         label=label)
    latency.set_yscale("log")
    latency.set_xlabel("percentile")
    latency.set_ylabel("latency, us (median over the repetitions)")
    latency.set_title("Small round trips: 100-byte request, 200-byte reply")
    latency.grid(True, which="both", alpha=0.3)
    latency.legend()

    draw_tools(tools, rows)

    for axes in (echo, latency):
        # Plain numbers at 1, 2, 3, 5 and 7 of each decade: the figures read off.
        axes.yaxis.set_major_locator(ticker.LogLocator(subs=(1, 2, 3, 5, 7)))
        axes.yaxis.set_major_formatter(ticker.FuncFormatter(lambda value, _: "%g" % value))
        axes.yaxis.set_minor_locator(ticker.NullLocator())

    figure.suptitle(heading, fontsize=9)
    figure.tight_layout()
    figure.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
