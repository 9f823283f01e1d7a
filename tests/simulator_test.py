"""install, uninstall and installed over a whole simulator folder, as a
simmer's is: several aircraft sharing one Gauges folder (one under a name
in other letters, one that uses another maker's module of a release's name,
one whose panel.cfg is an alias of another's), each step of a table of
sequences followed by the lint of every aircraft and the bytes of every
module; the Gauges folder checked; places in the panel's own units with a
gap to each neighbour; the Linux launcher of the unpacked release finding
its package.

simulator_test.py ZIP WINE WORK_DIR
"""

import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


MAIN = "[Window00]\r\nfile=main.bmp\r\nsize_mm={size}\r\nident=MAIN\r\n"


class Simulator:
    def __init__(self, top, wine, root):
        self.top, self.wine, self.root = top, wine, root
        shutil.rmtree(root, ignore_errors=True)
        self.gauges = root / "Gauges"
        self.gauges.mkdir(parents=True)

    def aircraft(self, name, text, bitmap=True):
        panel = self.root / "Aircraft" / name / "Panel"
        panel.mkdir(parents=True)
        if bitmap:
            shutil.copy(self.top / "Sample panel" / "panel_background.bmp", panel / "main.bmp")
        (panel / "panel.cfg").write_bytes(text.encode("utf-8"))
        return panel / "panel.cfg"

    def run(self, *args):
        done = subprocess.run([self.wine, str(self.top / "Tools" / "panelhost.exe"), *args],
                              capture_output=True, timeout=300)
        return (done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
                done.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))

    def modules(self):
        return {p.name: hashlib.sha256(p.read_bytes()).hexdigest()[:12]
                for p in sorted(self.gauges.iterdir())}

    def lints(self):
        """Each aircraft's lint: its findings that a gauge is missing."""
        found = {}
        for cfg in sorted((self.root / "Aircraft").glob("*/Panel/panel.cfg")):
            _, out, _ = self.run("lint", str(cfg), "--gauges", str(self.gauges))
            found[cfg.parent.parent.name] = sorted(
                re.sub(r"^.*?:\d+: ", "", l) for l in out.splitlines()
                if "no gauge named" in l or "cannot open" in l or "no such file" in l)
        return found


def sha(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()[:12]


def main():
    zip_path, wine, work = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    # Unpacked under a folder with a space: the launcher runs a copy of
    # panelhost.exe, and the release must still be found.
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(work / "unpacked here")
    top = work / "unpacked here" / zip_path.stem
    release = {p.name: sha(p) for p in (top / "Gauges").glob("*.gau")}

    sim = Simulator(top, wine, work / "FS98")
    # Another maker's holdlamp.gau, whose one gauge is "climbtape": the Cub
    # uses it.
    shutil.copy(top / "Gauges" / "climbtape.gau", sim.gauges / "holdlamp.gau")
    theirs = sha(sim.gauges / "holdlamp.gau")
    plane = sim.aircraft("Plane A", MAIN.format(size=200))
    zlin = sim.aircraft("Zlín Ž-526 Ελλάδα", "\ufeff" + MAIN.format(size=640))
    cub = sim.aircraft("Maker's Cub", MAIN.format(size=200) +
                       "gauge00=holdlamp!climbtape, 150, 10\r\n")
    alias = sim.aircraft("Alias Plane", "[fltsim]\r\nalias=Plane A\\panel\r\n", bitmap=False)
    lints_before = sim.lints()

    def step(name, args, code, words, modules=None, lints=None):
        got, out, err = sim.run(*args)
        said = out + err
        if not check(got == code and words in said, f"{name}: exit {got} (expected {code}, "
                     f"'{words}')\n{said}"):
            return said
        if modules is not None:
            check(sim.modules() == modules, f"{name}: modules {sim.modules()}, expected {modules}")
        if lints is not None:
            check(sim.lints() == lints, f"{name}: lints {sim.lints()}, expected {lints}")
        return said

    gauges = ["--gauges", str(sim.gauges)]
    step("a wrong --gauges (the simulator's own folder)",
         ["install", str(plane), "--gauges", str(sim.root)], 2, "not the simulator's Gauges folder")
    step("another maker's module of that name",
         ["install", str(plane), *gauges], 2, "a module of that name with other bytes",
         modules={"holdlamp.gau": theirs}, lints=lints_before)
    step("--replace over the Cub's module",
         ["install", str(plane), *gauges, "--replace"], 2,
         "Maker's Cub) uses holdlamp!climbtape, a gauge the release's holdlamp.gau does not have",
         modules={"holdlamp.gau": theirs}, lints=lints_before)
    # The Cub changes to the release's button; then --replace may go ahead.
    cub.write_bytes(cub.read_bytes().replace(b"holdlamp!climbtape", b"holdlamp!Tarvo Fly Holding"))
    said = step("--replace, no aircraft broken", ["install", str(plane), *gauges, "--replace"], 0,
                "keeping the old one as holdlamp.gau.old",
                modules={**release, "holdlamp.gau.old": theirs})
    check(sim.lints() == {k: [] for k in lints_before}, f"after --replace: {sim.lints()}")
    step("an install into other letters", ["install", str(zlin), *gauges], 0,
         "install: lint: no finding about what was added")
    said = step("installed", ["installed", *gauges], 0, "3 of the 4 aircraft panels")
    check("Zlín Ž-526 Ελλάδα" in said and "Plane A" in said and
          f"{sim.gauges / 'holdlamp.gau'}: the release's" in said, f"installed says\n{said}")
    said = step("an alias is followed", ["install", str(alias), *gauges, "--dry-run"], 0,
                "(alias=Plane A")
    check("install changes" in said and "Plane A" in said, f"an alias:\n{said}")
    step("--remove-gauges while another aircraft uses them",
         ["uninstall", str(zlin), *gauges, "--remove-gauges"], 0, "(Plane A) still names it",
         modules={**release, "holdlamp.gau.old": theirs})
    # The Cub still names holdlamp, so that stays; the others go.
    step("--remove-gauges of the last aircraft but the Cub",
         ["uninstall", str(plane), *gauges, "--remove-gauges"], 0,
         "(Maker's Cub) still names it",
         modules={"holdlamp.gau": release["holdlamp.gau"], "holdlamp.gau.old": theirs})
    cub.write_bytes(cub.read_bytes().replace(b"gauge00=holdlamp!Tarvo Fly Holding, 150, 10\r\n",
                                             b""))
    step("--remove-gauges once none names it: the old module back",
         ["uninstall", str(plane), *gauges, "--remove-gauges"], 0,
         "puts holdlamp.gau.old back as holdlamp.gau", modules={"holdlamp.gau": theirs})

    # Places in the panel's own units: size_mm 640 over a 200-pixel
    # background, at each free spot, two units from each neighbour.
    sim2 = Simulator(top, wine, work / "FS2000")
    crowded = sim2.aircraft("Crowded", MAIN.format(size=640) +
                            "gauge00=makers!Dial, 50, 110, 60, 60\r\n" +
                            "gauge01=makers!Dial, 250, 55, 200, 100\r\n")
    (sim2.gauges / "makers.gau").write_bytes(b"not a module panelhost runs")
    got, out, err = sim2.run("install", str(crowded), "--gauges", str(sim2.gauges), "--force",
                             "--picture", str(work / "crowded.png"))
    places = re.findall(r"adds (\S+?)!.*? at (\d+),(\d+)", out)
    check(got in (0, 1) and places and (work / "crowded.png").is_file() and
          "outlined" in out, f"an install with --picture: exit {got}\n{out}{err}")
    text = crowded.read_text()
    for module, x, y in places:
        line = re.search(rf"{module}!.*?, {x}, {y}(, \d+, \d+)?", text)
        check(line is not None, f"{module}: the line is not at {x},{y} in units\n{text}")

    # A panel.cfg saved as UTF-16.
    utf16 = sim2.aircraft("Unicode", "")
    utf16.write_bytes(MAIN.format(size=200).encode("utf-16"))
    got, out, err = sim2.run("lint", str(utf16))
    check(got == 2 and "saved as UTF-16" in err and err.count("\n") == 1,
          f"a UTF-16 panel.cfg: exit {got}\n{err}")

    # The launcher of the unpacked release finds its package by itself.
    launcher = top / "Tools" / "panelhost"
    env = dict(os.environ, PANELHOST_WINEPREFIX=os.environ.get("WINEPREFIX", ""))
    done = subprocess.run(["bash", str(launcher), "installed", "--gauges", str(sim.gauges)],
                          capture_output=True, env=env, timeout=300)
    check(done.returncode == 0 and b"aircraft panels" in done.stdout,
          f"Tools/panelhost installed: exit {done.returncode}\n{done.stdout.decode()}"
          f"{done.stderr.decode()}")

    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
