#!/usr/bin/env python3
"""Writes docs/robustness.md and its figures from report_data's measurements.

    robustness_report.py DATA_DIR DOCS_DIR

Run by ./run report. The same data gives the same page and pictures.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import sonel_plot  # noqa: E402

THRESHOLD = 2600
NOISE = ("noise-5dB", "noise-10dB")
SAFE_MARGIN = 400


def load(data_dir, name):
    with open(os.path.join(data_dir, name), encoding="utf-8") as f:
        return json.load(f)


def figure(docs, name, data):
    data.setdefault("width", 1000)
    data.setdefault("height", 450)
    sonel_plot.draw(data, os.path.join(docs, "robustness", name))
    return "robustness/" + name


def per_level(levels):
    """For each level and condition: placements detected, and the worst distance."""
    conditions = levels["conditions"]
    table = {}
    for level in levels["levels"]:
        placements = [p for p in levels["placements"] if p["level"] == level]
        table[level] = {
            "count": len(placements),
            "detected": [sum(p["detected"][c] for p in placements)
                         for c in range(len(conditions))],
            "worst": [max(p["distance"][c] for p in placements) for c in range(len(conditions))],
            "reports": [p["reports"] for p in placements],
        }
    return table


def lowest_safe_level(levels, table):
    """The lowest level at which every placement is detected under every
    condition but noise 10 dB above the sound, with SAFE_MARGIN bits to spare
    under each condition that is not noise."""
    conditions = levels["conditions"]
    for level in levels["levels"]:
        row = table[level]
        ok = True
        for c, name in enumerate(conditions):
            if name == "noise-10dB":
                continue
            if row["detected"][c] < row["count"]:
                ok = False
            if name not in NOISE and THRESHOLD - row["worst"][c] < SAFE_MARGIN:
                ok = False
        if ok:
            return level
    return None


def section(title):
    """A section's lines, its title and a blank line so far, and the function
    that adds the next."""
    lines = [title, ""]
    return lines, lines.append


def report_counts(default):
    """How many occurrences gave 0, 1, 2... reports at the default level."""
    most = max(default["reports"]) if default["reports"] else 0
    return [default["reports"].count(n) for n in range(0, most + 1)]


def draw_figures(docs, snr, dist, levels, table):
    """Draws the page's figures; their paths as the page names them, by figure."""
    conditions = levels["conditions"]
    default_level = levels["default_level"]
    rep_counts = report_counts(table[default_level])
    figures = {}
    figures["snr"] = figure(docs, "snr.png", {
        "kind": "curves", "title": "Detection against in-band SNR (mark over what is under it)",
        "xlabel": "in-band SNR, 300 Hz to 2 kHz (dB)", "ylabel": "marks detected (%)",
        "x": snr["snr"], "ylim": [-3, 103],
        "series": [{"label": "white noise under the mark", "y": snr["white_noise"]["detected_percent"]},
                   {"label": "synthetic music under the mark", "y": snr["music"]["detected_percent"]}]})
    shown = [lv for lv in (-6.0, default_level, 6.0) if lv in table]
    figures["conditions"] = figure(docs, "conditions.png", {
        "kind": "bars", "title": "Detection per condition of sonel check",
        "ylabel": "placements detected (%)", "groups": conditions, "ylim": [0, 105],
        "series": [{"label": "level %+.0f dB%s" % (lv, " (default)" if lv == default_level else ""),
                    "y": [100.0 * d / table[lv]["count"] for d in table[lv]["detected"]]}
                   for lv in shown]})
    figures["levels"] = figure(docs, "levels.png", {
        "kind": "curves", "title": "Worst placement's distance per condition against the level",
        "xlabel": "level of the mark over the programme, in band (dB)",
        "ylabel": "largest best distance over the placements", "x": levels["levels"],
        "hline": THRESHOLD, "ylim": [0, 3000],
        "series": [{"label": name, "y": [table[lv]["worst"][c] for lv in levels["levels"]]}
                   for c, name in enumerate(conditions)]})
    figures["distances"] = figure(docs, "distances.png", {
        "kind": "histogram", "title": "Per-frame best distance over ordinary sound",
        "xlabel": "smaller distance of the two references (bits)", "ylabel": "frames",
        "edges": dist["edges"], "counts": dist["counts"], "vline": THRESHOLD, "logy": True})
    figures["reports"] = figure(docs, "reports.png", {
        "kind": "bars", "title": "Reports per occurrence at the default level (clean)",
        "ylabel": "occurrences", "groups": [str(n) for n in range(0, len(rep_counts))],
        "series": [{"label": "occurrences", "y": rep_counts}]})
    return figures


def intro_section():
    lines, add = section("# Robustness of the marks")
    add("Written by `./run report` (`tools/research/report_data.cpp` measures, "
        "`tools/research/robustness_report.py` writes this page and draws with "
        "`tools/common/sonel_plot.py`). All material is synthetic and seeded, so a rerun "
        "gives the same page. Detection runs as on a phone: 44.1 kHz mono in buffers of "
        "2048 samples, threshold %d bits of 5952." % THRESHOLD)
    add("")
    return lines


def snr_section(snr, snr_png):
    lines, add = section("## Detection against in-band SNR")
    add("Both marks, %d placements per point, put as `sonel embed` puts them into 30 s of "
        "white noise (libsox's synthesiser) or of synthetic music (notes of a few voices on "
        "a scale); the level is the mark's in-band RMS over the bed's, 300 Hz to 2 kHz."
        % snr["placements_per_point"])
    add("")
    add("![detection against SNR](%s)" % snr_png)
    add("")
    add("| in-band SNR (dB) | " + " | ".join("%+.1f" % s for s in snr["snr"]) + " |")
    add("|---|" + "---:|" * len(snr["snr"]))
    for key, name in (("white_noise", "white noise"), ("music", "music")):
        add("| %s: detected %% | " % name +
            " | ".join("%.0f" % v for v in snr[key]["detected_percent"]) + " |")
        add("| %s: median best distance | " % name +
            " | ".join("%d" % v for v in snr[key]["median_distance"]) + " |")
    add("")
    return lines


def conditions_section(levels, table, cond_png, level_png):
    conditions = levels["conditions"]
    lines, add = section("## Detection per condition")
    add("Programmes: %d scenes of `sonel demo` without their marks (seeds 1 to %d: talkers, "
        "chords, room noise), four placements each (both marks, start offsets that run "
        "through the frame phases), at levels from %+.0f to %+.0f dB; each placement put "
        "through the conditions of `sonel check` (libsox) and detected again."
        % (len({p["seed"] for p in levels["placements"]}),
           max(p["seed"] for p in levels["placements"]), levels["levels"][0],
           levels["levels"][-1]))
    add("")
    add("![detection per condition](%s)" % cond_png)
    add("")
    add("Placements detected / worst margin (2600 - the largest best distance, negative "
        "where a placement was missed, then from its closest approach):")
    add("")
    add("| condition | " + " | ".join("%+.0f dB" % lv for lv in levels["levels"]) + " |")
    add("|---|" + "---:|" * len(levels["levels"]))
    for c, name in enumerate(conditions):
        add("| %s | " % name + " | ".join(
            "%d/%d, %d" % (table[lv]["detected"][c], table[lv]["count"],
                           THRESHOLD - table[lv]["worst"][c]) for lv in levels["levels"]) + " |")
    add("")
    add("![worst distance against level](%s)" % level_png)
    add("")
    return lines


def default_level_section(levels, table, safe):
    """Why embed's default level is where it is: the lowest safe level beside it."""
    conditions = levels["conditions"]
    default_level = levels["default_level"]
    lines, add = section("### The default level of `sonel embed`")
    loudest = max(levels["levels"])
    hardest = conditions.index("noise-10dB")
    add("The lowest level at which every placement was detected under every condition but "
        "white noise 10 dB above the sound, with a margin of at least %d bits under each "
        "condition that is not noise: **%s**. The default is %+.0f dB. White noise 10 dB "
        "above the sound is the hardest condition (at %+.0f dB, %d of %d placements "
        "detected): the noise is scaled to the sound, mark included, so raising the mark "
        "raises the noise with it."
        % (SAFE_MARGIN, "%+.0f dB" % safe if safe is not None else "none of the levels",
           default_level, loudest, table[loudest]["detected"][hardest],
           table[loudest]["count"]))
    add("")
    return lines


def distances_section(dist, dist_png):
    lines, add = section("## Per-frame best distance over ordinary sound")
    add("Source: %s; %.0f s, %d frames (the first 185 of each file, whose history still "
        "holds reset words, left out). Frames at or below the threshold: %d; below 2650: %d."
        % (dist["source"], dist["seconds"], dist["frames"], dist["at_or_below_threshold"],
           dist["below_2650"]))
    add("")
    add("![per-frame distances](%s)" % dist_png)
    add("")
    return lines


def reports_section(default, rep_png):
    rep_counts = report_counts(default)
    most = len(rep_counts) - 1
    lines, add = section("## Reports per occurrence")
    add("At the default level, clean: how many reports each of the %d placements gave "
        "(reports of one reference less than 1 s apart form one occurrence; the phone gets "
        "an event for each report)." % len(default["reports"]))
    add("")
    add("![reports per occurrence](%s)" % rep_png)
    add("")
    add("| reports | " + " | ".join(str(n) for n in range(0, most + 1)) + " |")
    add("|---|" + "---:|" * (most + 1))
    add("| occurrences | " + " | ".join(str(v) for v in rep_counts) + " |")
    add("")
    return lines


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    data_dir, docs = argv[1], argv[2]
    os.makedirs(os.path.join(docs, "robustness"), exist_ok=True)
    snr = load(data_dir, "snr.json")
    dist = load(data_dir, "distances.json")
    levels = load(data_dir, "levels.json")
    table = per_level(levels)
    safe = lowest_safe_level(levels, table)
    default = table[levels["default_level"]]  # embed's, from tools/common/embedding.h

    figures = draw_figures(docs, snr, dist, levels, table)
    lines = (intro_section()
             + snr_section(snr, figures["snr"])
             + conditions_section(levels, table, figures["conditions"], figures["levels"])
             + default_level_section(levels, table, safe)
             + distances_section(dist, figures["distances"])
             + reports_section(default, figures["reports"]))
    with open(os.path.join(docs, "robustness.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    print("docs written: %s" % os.path.join(docs, "robustness.md"))
    return 0




if __name__ == "__main__":
    sys.exit(main(sys.argv))
