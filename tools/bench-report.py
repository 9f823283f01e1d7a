"""Merges the benchmark's runs into one table: printed, and written as JSON
and as Markdown (the table README quotes)."""

import argparse
import datetime
import json
import platform


def cost(row):
    if row["unit"] == "bytes":
        return "%d B" % row["value"]
    if row["value"] >= 1e6:
        return "%.1f ms" % (row["value"] / 1e6)
    if row["value"] >= 1e4:
        return "%.1f us" % (row["value"] / 1e3)
    return "%.1f ns" % row["value"]


def floor(row):
    if not row["floor_value"]:
        return ""
    return ("%d B" % row["floor_value"]) if row["unit"] == "bytes" else "%.1f ns" % row["floor_value"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("runs", nargs="+")
    parser.add_argument("--json", required=True)
    parser.add_argument("--markdown", required=True)
    args = parser.parse_args()
    rows = []
    for path in args.runs:
        with open(path) as f:
            rows += json.load(f)["rows"]
    lines = ["| gauge | call | cost | floor | ratio (median, spread) | target | |",
             "|---|---|---|---|---|---|---|"]
    for r in rows:
        ratio = "%.3f (%.2f..%.2f)" % (r["ratio"], r["ratio_low"], r["ratio_high"]) \
            if r["ratio_high"] else ("%.3f" % r["ratio"] if r["ratio"] else "")
        target = "%.2f" % r["target"] if r["target"] else ""
        verdict = "" if r["met"] else "MISSED"
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            r["gauge"], r["call"], cost(r), floor(r), ratio, target,
            " ".join(x for x in (verdict, r["note"]) if x)))
    cpu = platform.processor() or platform.machine()
    taken = "Taken %s on %s (%s), Wine; %d rows, medians of 21 rounds." % (
        datetime.date.today().isoformat(), platform.node() or "this machine", cpu, len(rows))
    table = "\n".join(lines)
    print(table)
    print(taken)
    with open(args.markdown, "w") as f:
        f.write(table + "\n\n" + taken + "\n")
    with open(args.json, "w") as f:
        json.dump({"taken": taken, "rows": rows}, f, indent=1)
    missed = [r for r in rows if not r["met"]]
    if missed:
        print("targets missed: " + ", ".join(r["gauge"] + " " + r["call"] for r in missed))


if __name__ == "__main__":
    main()
