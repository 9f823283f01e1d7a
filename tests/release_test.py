"""The release zip as a simmer gets it: its listing, its text files, and each
module and the sample panel loaded from the unpacked folder by the panel host.

release_test.py ZIP GAUGES_DIR WINE PANELHOST WORK_DIR
"""

import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

EXPECTED = {
    "readme.txt",
    "Gauges/holdlamp.gau",
    "Gauges/climbtape.gau",
    "Gauges/viewtoggle.gau",
    "Sample panel/panel.cfg",
    "Sample panel/panel_background.bmp",
    "Sample panel/window41_background.bmp",
}
GAUGE_LINE = re.compile(r"^\s*gauge\d\d=(.+?), *(-?\d+), *(-?\d+)\s*$", re.M)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def panelhost(wine, exe, *args):
    run = subprocess.run([wine, exe, *args], capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout, run.stderr


def main():
    zip_path, built_gauges, wine, exe, work = sys.argv[1:6]
    zip_path, work = pathlib.Path(zip_path), pathlib.Path(work)
    if not zip_path.exists():
        sys.exit(f"{zip_path} is missing: run make dist (make test does)")
    shutil.rmtree(work, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
        check(names == EXPECTED, f"the zip holds {sorted(names)}, expected {sorted(EXPECTED)}")
        z.extractall(work)

    for module in ("holdlamp", "climbtape", "viewtoggle"):
        packed = (work / "Gauges" / f"{module}.gau").read_bytes()
        built = (pathlib.Path(built_gauges) / f"{module}.gau").read_bytes()
        check(packed == built, f"{module}.gau in the zip is not the one built: run make dist")

    version = re.search(r"-(\d+\.\d+\.\d+)\.zip$", zip_path.name).group(1)
    readme = (work / "readme.txt").read_bytes().decode("ascii")
    sample = (work / "Sample panel" / "panel.cfg").read_bytes().decode("ascii")
    for name, text in (("readme.txt", readme), ("panel.cfg", sample)):
        check("\n" not in text.replace("\r\n", ""), f"{name} has a line not ended by CRLF")
        check(version in text, f"{name} does not name version {version}")
        check("@" not in text, f"{name} has a placeholder left")
    # The readme tells the simmer the very lines the sample panel uses.
    check(GAUGE_LINE.findall(readme) == GAUGE_LINE.findall(sample),
          f"the readme's gauge lines {GAUGE_LINE.findall(readme)} are not the sample's "
          f"{GAUGE_LINE.findall(sample)}")
    check("ident=41" in readme and "ident=41" in sample, "window 41's section is not explained")

    for module in ("holdlamp", "climbtape", "viewtoggle"):
        code, out, err = panelhost(wine, exe, "check", str(work / "Gauges" / f"{module}.gau"))
        check(code == 0 and out.endswith("no fault found\n"),
              f"check {module}.gau from the zip: exit {code}\n{out}{err}")

    cfg = str(work / "Sample panel" / "panel.cfg")
    code, out, err = panelhost(wine, exe, "panel", cfg, "--window", "0", "--gauges",
                               str(work / "Gauges"), "--out", str(work / "panel.png"))
    check(code == 0 and err == "" and out.count(": drawn at ") == 3,
          f"panel of the sample: exit {code}\n{out}{err}")
    code, out, err = panelhost(wine, exe, "panel", cfg, "--window", "1", "--gauges",
                               str(work / "Gauges"), "--out", str(work / "window41.png"))
    check(code == 0 and err == "", f"panel of window 41: exit {code}\n{out}{err}")

    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
