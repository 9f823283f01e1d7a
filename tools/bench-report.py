"""Merges the benchmark's runs into one table: printed, and written as JSON
and as Markdown (the table README quotes)."""

import argparse
import datetime
import json
import platform


def amount(value, unit):
    if unit == "bytes":
        return "%d B" % value
    if value >= 1e6:
        return "%.1f ms" % (value / 1e6)
    if value >= 1e4:
        return "%.1f us" % (value / 1e3)
    return "%.1f ns" % value


def cost(row):
    return amount(row["value"], row["unit"]) if row.get("measured", True) else ""


def floor(row):
    return amount(row["floor_value"], row["unit"]) if row["floor_value"] else ""


def state(row):
    """met, missed or not measured: a row without a figure is never met."""
    if not row.get("measured", True):
        return "not measured"
    return "met" if row["met"] else "missed"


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
    for r in rows:
        r["state"] = state(r)
    # What could not be measured here goes last, where it is not taken for
    # a figure.
    rows.sort(key=lambda r: r["state"] == "not measured")
    lines = ["| gauge | call | cost | floor | ratio (median, spread) | target | |",
             "|---|---|---|---|---|---|---|"]
    for r in rows:
        ratio = "%.3f (%.2f..%.2f)" % (r["ratio"], r["ratio_low"], r["ratio_high"]) \
            if r["ratio_high"] else ("%.3f" % r["ratio"] if r["ratio"] else "")
        target = "%.2f" % r["target"] if r["target"] else ""
        verdict = {"met": "", "missed": "MISSED", "not measured": "NOT MEASURED"}[r["state"]]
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
    for what in ("missed", "not measured"):
        named = [r["gauge"] + " " + r["call"] for r in rows if r["state"] == what]
        if named:
            print(f"{'targets missed' if what == 'missed' else 'not measured'}: " +
                  ", ".join(named))


if __name__ == "__main__":
    main()
