"""panelhost install and uninstall as simmers run them, from the unpacked
release (its own Tools/panelhost.exe finds its package by itself), over
the panel.cfg files simmers have: after install the lint finds nothing in
what was added, the window draws three more gauges, a click on the switch
opens window 41; a second install changes nothing; uninstall gives back
the file byte for byte; a read-only panel.cfg, and an older module of the
same name, change nothing anywhere.

install_test.py ZIP WINE WORK_DIR
"""

import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import zipfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def crlf(text):
    return text.replace("\n", "\r\n")


MAIN = "[Window00]\nfile=main.bmp\nsize_mm=200\nident=MAIN_PANEL\n"
FORMS = {
    "CR LF, a byte-order mark, titles, another maker's gauge not in the folder":
        "\ufeff" + crlf("[Window Titles]\nWindow00=Main Panel\n\n" + MAIN +
                        "gauge00=makers_clock!Clock, 15, 35, 40, 20\n"),
    "LF, no titles":
        MAIN + "gauge00=makers_clock!Clock, 60, 60, 30, 30\n",
    "a window of ident 41 already":
        crlf("[Window Titles]\nWindow00=Main\nWindow01=Overhead\n" + MAIN +
             "[Window01]\nfile=main.bmp\nsize_mm=200\nident=41\n"),
    "titles of windows with no section":
        crlf("[Window Titles]\nWindow00=Main\nWindow05=Gone\n" + MAIN),
    "several windows":
        crlf("[Window Titles]\nWindow00=Main\nWindow01=Radio\nWindow02=GPS\n" + MAIN +
             "gauge00=makers_clock!Clock, 100, 80\n[Window01]\nfile=main.bmp\nsize_mm=200\n"
             "ident=RADIO\n[Window02]\nfile=main.bmp\nsize_mm=100\nident=GPS\n"),
    # Its left part full: every gauge goes to the free place nearest its own.
    "a crowded main window":
        crlf("[Window Titles]\nWindow00=Main\n" + MAIN + "".join(
            f"gauge{i:02d}=makers_clock!Clock, {x}, {y}, 30, 25\n"
            for i, (x, y) in enumerate((x, y) for y in (0, 25, 50, 75) for x in (0, 30, 60, 90)))),
}


class Simmer:
    def __init__(self, wine, top, work):
        self.wine, self.top, self.work = wine, top, work

    def panelhost(self, *args):
        done = subprocess.run([self.wine, str(self.top / "Tools" / "panelhost.exe"), *args],
                              capture_output=True, text=True, timeout=300)
        return done.returncode, done.stdout.replace("\r\n", "\n"), done.stderr.replace("\r\n", "\n")

    def aircraft(self, name, text):
        fs = self.work / name
        (fs / "Gauges").mkdir(parents=True)
        panel = fs / "Aircraft" / "Plane" / "Panel"
        panel.mkdir(parents=True)
        shutil.copy(self.top / "Sample panel" / "panel_background.bmp", panel / "main.bmp")
        (panel / "panel.cfg").write_bytes(text.encode("utf-8"))
        return panel / "panel.cfg", fs / "Gauges"


def drawn(out):
    found = re.search(r": (\d+) of (\d+) gauge lines of \[Window00\] drawn", out)
    return (int(found.group(1)), int(found.group(2))) if found else None


def main():
    zip_path, wine, work = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(work / "unpacked")
    top = work / "unpacked" / zip_path.stem
    simmer = Simmer(wine, top, work)
    for n, (form, text) in enumerate(FORMS.items()):
        name = f"form{n}"
        cfg, gauges = simmer.aircraft(name, text)
        original = cfg.read_bytes()
        _, before, _ = simmer.panelhost("panel", str(cfg), "--window", "0", "--gauges", str(gauges),
                                        "--out", str(work / f"{name}-before.png"))
        code, out, err = simmer.panelhost("install", str(cfg), "--gauges", str(gauges))
        if not check(code == 0 and "install: lint: no finding about what was added" in out and
                     err == "", f"{form}: install: exit {code}\n{out}{err}"):
            continue
        switch = re.search(r"adds viewtoggle!QX-Window-Switch-41-v1s to \[Window00\] at (\d+),(\d+)",
                           out)
        code, after, err = simmer.panelhost("panel", str(cfg), "--window", "0", "--gauges",
                                            str(gauges), "--click",
                                            f"{int(switch.group(1)) + 5},{int(switch.group(2)) + 5}",
                                            "--out", str(work / f"{name}-after.png"))
        was, now = drawn(before), drawn(after)
        check(was and now and now[0] == was[0] + 3 and now[1] == was[1] + 3,
              f"{form}: panel drew {was} before and {now} after install:\n{after}{err}")
        check("window 41 toggled, now open" in after, f"{form}: the switch opens no window 41:\n{after}")
        installed = cfg.read_bytes()
        code, out, err = simmer.panelhost("install", str(cfg), "--gauges", str(gauges))
        check(code == 0 and "nothing to do" in out and cfg.read_bytes() == installed,
              f"{form}: a second install: exit {code}\n{out}{err}")
        code, out, err = simmer.panelhost("uninstall", str(cfg), "--gauges", str(gauges))
        check(code == 0 and cfg.read_bytes() == original,
              f"{form}: uninstall did not give back the file: exit {code}\n{out}{err}\n"
              f"{cfg.read_bytes()!r}")
        # Each command's backup takes a name of its own: install's .bak,
        # uninstall's .bak-2.
        leftover = [p.name for p in cfg.parent.iterdir()
                    if p.name not in ("panel.cfg", "panel.cfg.bak", "panel.cfg.bak-2", "main.bmp")]
        check(not leftover, f"{form}: uninstall left {leftover}")

    # A hand edit after install: uninstall takes out the marked lines alone,
    # numbering the rest on.
    cfg, gauges = simmer.aircraft("edited", FORMS["several windows"])
    simmer.panelhost("install", str(cfg), "--gauges", str(gauges))
    text = cfg.read_text()
    cfg.write_text(text.replace("[Window01]", "gauge99=makers_clock!Clock, 1, 1\n[Window01]", 1))
    code, out, err = simmer.panelhost("uninstall", str(cfg), "--gauges", str(gauges),
                                      "--remove-gauges")
    left = cfg.read_text()
    check(code == 0 and "panelhost install" not in left and "Window03" not in left and
          "gauge01=makers_clock!Clock, 1, 1" in left and not list(gauges.iterdir()),
          f"uninstall after a hand edit: exit {code}\n{out}{err}\n{left}")

    # Refusals: nothing changed anywhere.
    cfg, gauges = simmer.aircraft("read_only", FORMS["LF, no titles"])
    cfg.chmod(0o444)
    code, out, err = simmer.panelhost("install", str(cfg), "--gauges", str(gauges))
    check(code == 2 and "read-only" in err and not list(gauges.iterdir()) and
          sorted(p.name for p in cfg.parent.iterdir()) == ["main.bmp", "panel.cfg"],
          f"install into a read-only panel.cfg: exit {code}\n{out}{err}")
    cfg.chmod(0o644)
    cfg, gauges = simmer.aircraft("older", FORMS["LF, no titles"])
    (gauges / "holdlamp.gau").write_bytes(b"an older holdlamp of someone's")
    code, out, err = simmer.panelhost("install", str(cfg), "--gauges", str(gauges))
    check(code == 2 and "other bytes" in err and err.count("\n") == 1 and
          sorted(p.name for p in gauges.iterdir()) == ["holdlamp.gau"] and
          cfg.read_text() == FORMS["LF, no titles"],
          f"install over an older module: exit {code}\n{out}{err}")
    code, out, err = simmer.panelhost("install", str(cfg), "--gauges", str(gauges), "--replace")
    check(code == 0 and (gauges / "holdlamp.gau.old").read_bytes() == b"an older holdlamp of someone's",
          f"install --replace: exit {code}\n{out}{err}")

    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
