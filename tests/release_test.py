"""The release zip as a simmer gets it: its listing, its text files, each
module and the sample panel loaded from the unpacked folder by the zip's own
panelhost, and readme.txt's installation followed to the letter on a fake
simulator folder whose aircraft has windows and gauges already.

release_test.py ZIP GAUGES_DIR WINE WORK_DIR
"""

import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

FILES = {
    "readme.txt",
    "Gauges/holdlamp.gau",
    "Gauges/climbtape.gau",
    "Gauges/viewtoggle.gau",
    "Sample panel/panel.cfg",
    "Sample panel/panel_background.bmp",
    "Sample panel/window41_background.bmp",
    "Tools/panelhost.exe",
    "Tools/panelhost",
    "package.cfg",
}
GAUGE_LINE = re.compile(r"^\s*gauge\d\d=(.+?), *(-?\d+), *(-?\d+)\s*$", re.M)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


class Panelhost:
    def __init__(self, wine, exe):
        self.wine, self.exe = wine, exe

    def __call__(self, *args):
        run = subprocess.run([self.wine, str(self.exe), *args], capture_output=True, text=True,
                             timeout=120)
        return run.returncode, run.stdout, run.stderr


# An aircraft of the simulator's, before the gauges: three windows, and three
# gauges of other makers' on its main panel.
AIRCRAFT_PANEL = """\
// The panel of a plane that came with the simulator.
[Window Titles]
Window00=Main Panel
Window01=Radio Stack
Window02=GPS

[Window00]
file=main_panel.bmp
size_mm=200
position=7
visible=1
ident=MAIN_PANEL
gauge00=makers_tape!climbtape, 180, 10
gauge01=makers_button!Tarvo Fly Holding, 150, 70
gauge02=makers_tape!climbtape, 190, 10

[Window01]
file=radio.bmp
size_mm=120
position=8
visible=0
ident=RADIO_STACK_PANEL

[Window02]
size_mm=100
position=2
visible=0
ident=GPS_PANEL
"""


def readme_block(readme, first, last):
    """The readme's indented lines from the one starting with `first` to the
    one starting with `last`, as a simmer would copy them."""
    lines = [line.strip() for line in readme.splitlines()]
    start = next(i for i, line in enumerate(lines) if line.startswith(first))
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(last))
    return lines[start:end + 1]


def add_after(text, marker, lines):
    """`lines` inserted after the line `marker`."""
    out = []
    for line in text.splitlines():
        out.append(line)
        if line.strip() == marker:
            out.extend(lines)
    return "\n".join(out) + "\n"


def install_as_the_readme_says(top, readme, fs):
    """Steps 1 to 3 of readme.txt, on the fake simulator folder `fs`."""
    panel_dir = fs / "Aircraft" / "My Plane" / "Panel"
    # 1. The gauges into the simulator's Gauges folder.
    for gau in (top / "Gauges").glob("*.gau"):
        shutil.copy(gau, fs / "Gauges" / gau.name)
    cfg = (panel_dir / "panel.cfg").read_text()
    # 2. The three gauge lines after the highest one, gauge02 here.
    gauge_lines = [l for l in readme_block(readme, "gauge03=", "gauge05=")]
    cfg = add_after(cfg, "gauge02=makers_tape!climbtape, 190, 10", gauge_lines)
    # 3. Window 41: its bitmap, its title after Window02, its section at the end.
    shutil.copy(top / "Sample panel" / "window41_background.bmp", panel_dir)
    cfg = add_after(cfg, "Window02=GPS", readme_block(readme, "Window03=", "Window03="))
    cfg += "\n" + "\n".join(readme_block(readme, "[Window03]", "ident=41")) + "\n"
    (panel_dir / "panel.cfg").write_text(cfg)
    return panel_dir / "panel.cfg"


def readme_commands(readme):
    """Step 4's command lines, each as its arguments after panelhost.exe."""
    commands = []
    for line in readme.splitlines():
        line = line.strip()
        if line.startswith("Tools\\panelhost.exe "):
            commands.append(re.findall(r'"[^"]*"|\S+', line)[1:])
    return commands


def simmer(top, readme, wine, work):
    fs = work / "FS98"
    (fs / "Gauges").mkdir(parents=True)
    panel_dir = fs / "Aircraft" / "My Plane" / "Panel"
    panel_dir.mkdir(parents=True)
    # Other makers' gauges, already there.
    shutil.copy(top / "Gauges" / "climbtape.gau", fs / "Gauges" / "makers_tape.gau")
    shutil.copy(top / "Gauges" / "holdlamp.gau", fs / "Gauges" / "makers_button.gau")
    shutil.copy(top / "Sample panel" / "panel_background.bmp", panel_dir / "main_panel.bmp")
    shutil.copy(top / "Sample panel" / "window41_background.bmp", panel_dir / "radio.bmp")
    (panel_dir / "panel.cfg").write_text(AIRCRAFT_PANEL)
    panelhost = Panelhost(wine, top / "Tools" / "panelhost.exe")

    # The readme's install and uninstall first, on a copy of the aircraft.
    installed = work / "FS98-installed"
    shutil.copytree(fs, installed)
    # install, then what is installed, a move as a dry run, then uninstall.
    steps = {c[0]: c for c in readme_commands(readme)
             if c[0] in ("install", "installed", "edit", "uninstall")}
    for verb in ("install", "installed", "edit", "uninstall"):
        args = [str(installed / "Aircraft" / "My Plane" / "Panel" / "panel.cfg")
                if a.endswith('panel.cfg"') else str(installed / "Gauges")
                if a.endswith('\\Gauges"') else a for a in steps[verb]]
        if verb == "edit":
            args.append("--dry-run")
        code, out, err = panelhost(*args)
        expected = {"install": "lint: no finding", "installed": "1 of the 1 aircraft panels",
                    "edit": "+gauge03=", "uninstall": "gives back"}[verb]
        check(code == 0 and err == "" and expected in out,
              f"the readme's {verb} on the aircraft: exit {code}\n{out}{err}")
    check((installed / "Aircraft" / "My Plane" / "Panel" / "panel.cfg").read_text() ==
          AIRCRAFT_PANEL, "the readme's install and uninstall did not give back the panel.cfg")

    cfg = install_as_the_readme_says(top, readme, fs)
    commands = [c for c in readme_commands(readme)
                if c[0] not in ("install", "uninstall", "installed", "edit")]
    check(len(commands) == 3, f"readme.txt shows {len(commands)} panelhost commands, expected 3")
    pictures = []
    for i, args in enumerate(commands):
        # The readme's own paths, this test's folders.
        args = [a.strip('"') for a in args]
        args = [str(cfg) if a.endswith("panel.cfg") else
                str(fs / "Gauges") if a.endswith("\\Gauges") else
                str(work / f"window-{i}.png") if a == "panel.png" else a for a in args]
        code, out, err = panelhost(*args)
        if args[0] == "lint":
            # Of the aircraft's own: its GPS window has no bitmap.
            findings = [line for line in out.splitlines() if line.startswith(str(cfg))]
            check(code == 1 and err == "" and len(findings) == 1 and
                  "[Window02] has no file=" in findings[0] and
                  "1 finding in 4 windows of" in out,
                  f"readme command {i + 1} on the aircraft: exit {code}\n{out}{err}")
            continue
        check(code == 0 and err == "" and out.count(": drawn at ") == 6 and
              "6 of 6 gauge lines of [Window00] drawn" in out,
              f"readme command {i + 1} on the aircraft: exit {code}\n{out}{err}")
        pictures.append(work / f"window-{i}.png")
        if "--click" in args:
            check("window 41 toggled, now open: [Window03] of this panel.cfg" in out,
                  f"the switch does not open window 41:\n{out}")
    for picture in pictures:
        check(picture.exists(), f"{picture} was not drawn")
    code, out, err = panelhost("panel", str(cfg), "--ident", "41", "--gauges", str(fs / "Gauges"),
                               "--out", str(work / "window41.png"))
    check(code == 0 and err == "" and "[Window03]" in out,
          f"window 41 of the aircraft: exit {code}\n{out}{err}")


def main():
    zip_path, built_gauges, wine, work = sys.argv[1:5]
    zip_path, work = pathlib.Path(zip_path), pathlib.Path(work)
    if not zip_path.exists():
        sys.exit(f"{zip_path} is missing: run make dist (make test does)")
    shutil.rmtree(work, ignore_errors=True)
    version = re.search(r"-(\d+\.\d+\.\d+)\.zip$", zip_path.name).group(1)
    folder = zip_path.stem  # cockpit-gauges-<version>
    with zipfile.ZipFile(zip_path) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
        expected = {f"{folder}/{f}" for f in FILES}
        check(names == expected, f"the zip holds {sorted(names)}, expected {sorted(expected)}")
        z.extractall(work / "unpacked")
    top = work / "unpacked" / folder

    for module in ("holdlamp", "climbtape", "viewtoggle"):
        packed = (top / "Gauges" / f"{module}.gau").read_bytes()
        built = (pathlib.Path(built_gauges) / f"{module}.gau").read_bytes()
        check(packed == built, f"{module}.gau in the zip is not the one built: run make dist")

    readme = (top / "readme.txt").read_bytes().decode("ascii")
    sample = (top / "Sample panel" / "panel.cfg").read_bytes().decode("ascii")
    for name, text in (("readme.txt", readme), ("panel.cfg", sample)):
        check("\n" not in text.replace("\r\n", ""), f"{name} has a line not ended by CRLF")
        check(version in text, f"{name} does not name version {version}")
        check("@" not in text, f"{name} has a placeholder left")
    check(folder in readme, f"readme.txt does not name its folder {folder}")
    # The readme tells the simmer the very lines the sample panel uses.
    check(GAUGE_LINE.findall(readme) == GAUGE_LINE.findall(sample),
          f"the readme's gauge lines {GAUGE_LINE.findall(readme)} are not the sample's "
          f"{GAUGE_LINE.findall(sample)}")

    panelhost = Panelhost(wine, top / "Tools" / "panelhost.exe")
    for module in ("holdlamp", "climbtape", "viewtoggle"):
        code, out, err = panelhost("check", str(top / "Gauges" / f"{module}.gau"))
        check(code == 0 and out.endswith("no fault found\n"),
              f"check {module}.gau from the zip: exit {code}\n{out}{err}")
    cfg = str(top / "Sample panel" / "panel.cfg")
    for window, gauges in (("0", 3), ("1", 0)):
        code, out, err = panelhost("panel", cfg, "--window", window, "--gauges",
                                   str(top / "Gauges"), "--out", str(work / f"sample{window}.png"))
        check(code == 0 and err == "" and out.count(": drawn at ") == gauges,
              f"panel of the sample's window {window}: exit {code}\n{out}{err}")

    simmer(top, readme.replace("\r\n", "\n"), wine, work)

    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
