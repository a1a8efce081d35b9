#!/usr/bin/env python3
"""Draws the figures of the sonel tool and of its robustness report.

    sonel_plot.py DATA.json OUT [png|svg]

The format is the third argument, or OUT's extension.

DATA.json holds one figure: {"kind": ..., "width": px, "height": px, ...}.
The kinds and their fields:

  distance  the detector over a recording: "file", "threshold",
            "frames": {"time": [s...], "distance": [[ref 0...], [ref 1...]]},
            "reports": [{"time", "reference", "distance"}...],
            "occurrences": [{"reference", "start", "first", "last", "best"}...]
  check     one recording under conditions: "file", "threshold",
            "conditions": [name...],
            "occurrences": [{"label", "best": [distance per condition],
                             "detected": [bool per condition]}...]
  curves    lines over a shared x: "title", "xlabel", "ylabel", "x": [...],
            "series": [{"label", "y": [...]}...], optional "ylim", "hline"
  bars      grouped bars: "title", "ylabel", "groups": [name...],
            "series": [{"label", "y": [...]}...], optional "ylim", "hline"
  histogram "title", "xlabel", "ylabel", "edges": [...], "counts": [...],
            optional "vline", "logy"

The figure is exactly width x height pixels (100 dpi).
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
matplotlib.rcParams["svg.hashsalt"] = "sonel"  # the same ids in every run
import matplotlib.pyplot as plt  # noqa: E402

REFERENCE_COLOURS = ["tab:blue", "tab:orange"]


def new_figure(data):
    fig = plt.figure(figsize=(data["width"] / 100.0, data["height"] / 100.0), dpi=100,
                     layout="constrained")
    return fig, fig.add_subplot(1, 1, 1)


def draw_distance(data):
    fig, ax = new_figure(data)
    threshold = data["threshold"]
    for occ in data["occurrences"]:
        ax.axvspan(occ["first"], occ["last"], color=REFERENCE_COLOURS[occ["reference"]],
                   alpha=0.18, lw=0)
    times = data["frames"]["time"]
    for ref, distances in enumerate(data["frames"]["distance"]):
        ax.plot(times, distances, lw=0.8, color=REFERENCE_COLOURS[ref],
                label="distance to reference %d" % ref)
    ax.axhline(threshold, color="tab:red", lw=1, ls="--", label="threshold %d" % threshold)
    for ref in (0, 1):
        pts = [r for r in data["reports"] if r["reference"] == ref]
        if pts:
            ax.plot([r["time"] for r in pts], [r["distance"] for r in pts], "o", ms=3.5,
                    color=REFERENCE_COLOURS[ref], mec="black", mew=0.5,
                    label="reports of mark %d" % ref)
    ax.set_xlabel("time in the recording (s)")
    ax.set_ylabel("Hamming distance (bits of 5952)")
    ax.set_title(os.path.basename(data["file"]))
    ax.set_ylim(0, 3400)
    if times:
        ax.set_xlim(0, times[-1])
    ax.legend(loc="lower right", fontsize="small")
    return fig


def draw_check(data):
    fig, ax = new_figure(data)
    conditions = data["conditions"]
    occurrences = data["occurrences"]
    width = 0.8 / max(len(occurrences), 1)
    for k, occ in enumerate(occurrences):
        xs = [i + (k - (len(occurrences) - 1) / 2.0) * width for i in range(len(conditions))]
        bars = ax.bar(xs, occ["best"], width * 0.95, label=occ["label"])
        for bar, detected in zip(bars, occ["detected"]):
            if not detected:
                bar.set_hatch("//")
                bar.set_edgecolor("tab:red")
    ax.axhline(data["threshold"], color="tab:red", lw=1, ls="--",
               label="threshold %d" % data["threshold"])
    ax.set_xticks(range(len(conditions)), conditions, rotation=30, ha="right")
    ax.set_ylabel("best distance (hatched: not detected)")
    ax.set_ylim(0, 3400)
    ax.set_title(os.path.basename(data["file"]) + ": each occurrence under each condition")
    ax.legend(fontsize="small", loc="upper right")
    return fig


def draw_curves(data):
    fig, ax = new_figure(data)
    for s in data["series"]:
        ax.plot(data["x"], s["y"], marker="o", ms=3, label=s["label"])
    if "hline" in data:
        ax.axhline(data["hline"], color="tab:red", lw=1, ls="--")
    if "ylim" in data:
        ax.set_ylim(*data["ylim"])
    ax.set_xlabel(data["xlabel"])
    ax.set_ylabel(data["ylabel"])
    ax.set_title(data["title"])
    ax.grid(alpha=0.3)
    ax.legend(fontsize="small")
    return fig


def draw_bars(data):
    fig, ax = new_figure(data)
    groups = data["groups"]
    series = data["series"]
    width = 0.8 / max(len(series), 1)
    for k, s in enumerate(series):
        xs = [i + (k - (len(series) - 1) / 2.0) * width for i in range(len(groups))]
        ax.bar(xs, s["y"], width * 0.95, label=s["label"])
    if "hline" in data:
        ax.axhline(data["hline"], color="tab:red", lw=1, ls="--")
    if "ylim" in data:
        ax.set_ylim(*data["ylim"])
    ax.set_xticks(range(len(groups)), groups, rotation=30, ha="right")
    ax.set_ylabel(data["ylabel"])
    ax.set_title(data["title"])
    ax.grid(axis="y", alpha=0.3)
    if len(series) > 1:
        ax.legend(fontsize="small")
    return fig


def draw_histogram(data):
    fig, ax = new_figure(data)
    edges = data["edges"]
    ax.stairs(data["counts"], edges, fill=True, alpha=0.6)
    if "vline" in data:
        ax.axvline(data["vline"], color="tab:red", lw=1, ls="--",
                   label="threshold %d" % data["vline"])
        ax.legend(fontsize="small")
    if data.get("logy"):
        ax.set_yscale("log")
    ax.set_xlabel(data["xlabel"])
    ax.set_ylabel(data["ylabel"])
    ax.set_title(data["title"])
    return fig


DRAW = {"distance": draw_distance, "check": draw_check, "curves": draw_curves,
        "bars": draw_bars, "histogram": draw_histogram}


def draw(data, out, fmt=None):
    fmt = fmt or os.path.splitext(out)[1].lstrip(".").lower()
    if fmt not in ("png", "svg"):
        raise ValueError("%s: the picture must be .png or .svg" % out)
    fig = DRAW[data["kind"]](data)
    # A fixed date keeps the files the same from run to run.
    metadata = {"Date": None} if fmt == "svg" else {"Software": "sonel"}
    fig.savefig(out, format=fmt, dpi=100, metadata=metadata)
    plt.close(fig)


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        data = json.load(f)
    draw(data, argv[2], argv[3] if len(argv) == 4 else None)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
