"""What panelhost's commands do to the files around the one they change,
as simmers' and designers' folders hold them: a table of file states
(links into and out of the folders, a file of two names, read-only files, a
backup or a folder where a name goes, a damaged record, a full file
system), each checking the exit code, the words, and that nothing of the
user's changed; then a table of path letters (Latin-1, Central European,
Greek, CJK, emoji, spaces and quotes) through every command that reads or
writes a file, each name printed back in UTF-8.

user_files_test.py ZIP WINE WORK_DIR
"""

import hashlib
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import zipfile

failures = []

PANEL = ("[Window Titles]\r\nWindow00=Main\r\n\r\n[Window00]\r\nfile=main.bmp\r\nsize_mm=200\r\n"
         "ident=MAIN_PANEL\r\ngauge00=makers_clock!Clock, 150, 70, 30, 20\r\n")


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def snapshot(root):
    """Every file, folder and link under root, as what it holds."""
    seen = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        key = str(path.relative_to(root))
        if path.is_symlink():
            seen[key] = ("link", os.readlink(path))
        elif path.is_dir():
            seen[key] = ("folder", stat.S_IMODE(path.stat().st_mode))
        else:
            seen[key] = ("file", hashlib.sha256(path.read_bytes()).hexdigest(),
                         stat.S_IMODE(path.stat().st_mode))
    return seen


def changes(before, after):
    return sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))


class Simulator:
    """A simulator's folder: Gauges, and an aircraft's Panel with its panel.cfg."""

    def __init__(self, top, wine, folder, panel=PANEL):
        self.top, self.wine, self.root = top, wine, folder
        shutil.rmtree(folder, ignore_errors=True)
        self.gauges = folder / "Gauges"
        self.panel = folder / "Aircraft" / "Plane" / "Panel"
        self.gauges.mkdir(parents=True)
        self.panel.mkdir(parents=True)
        self.cfg = self.panel / "panel.cfg"
        shutil.copy(top / "Sample panel" / "panel_background.bmp", self.panel / "main.bmp")
        self.cfg.write_bytes(panel.encode("utf-8"))

    def run(self, *args, exe=None):
        done = subprocess.run([self.wine, str(exe or self.top / "Tools" / "panelhost.exe"), *args],
                              capture_output=True, timeout=300)
        return (done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
                done.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))

    def install(self, *more, config=None):
        return self.run("install", str(config or self.cfg), "--gauges", str(self.gauges), *more)

    def uninstall(self, *more, config=None):
        return self.run("uninstall", str(config or self.cfg), "--gauges", str(self.gauges), *more)


def file_states(top, wine, work):
    """Each row: how the folders are set up, the command, and what must hold."""
    outside = work / "outside"
    shutil.rmtree(outside, ignore_errors=True)
    outside.mkdir(parents=True)
    module = top / "Gauges" / "holdlamp.gau"

    def link_to_another_makers(sim):
        (outside / "holdlamp.gau").write_bytes(b"another maker's holdlamp")
        (sim.gauges / "holdlamp.gau").symlink_to(outside / "holdlamp.gau")

    def link_to_a_copy(sim):
        sim.install()
        (sim.gauges / "holdlamp.gau").unlink()
        shutil.copy(module, outside / "holdlamp.gau")
        (sim.gauges / "holdlamp.gau").symlink_to(outside / "holdlamp.gau")

    def users_backup(sim):
        (sim.panel / "panel.cfg.bak").write_bytes(b"the user's own backup")
        (sim.panel / "panel.cfg.bak").chmod(0o444)

    def folder_as_backup(sim):
        (sim.panel / "panel.cfg.bak").mkdir()

    def folder_as_module(sim):
        (sim.gauges / "climbtape.gau").mkdir()

    def folder_as_bitmap(sim):
        (sim.panel / "window41_background.bmp").mkdir()

    def read_only(sim):
        sim.cfg.chmod(0o444)

    def damaged_record(sim):
        sim.install()
        record = sim.panel / "panel.cfg.cockpit-gauges.installed"
        text = record.read_text()
        record.write_text(text.replace("original ", "original zz", 1))

    def foreign_record(sim):
        record = sim.panel / "panel.cfg.cockpit-gauges.installed"
        record.write_text("panelhost install record 2\npackage 6f74686572\noriginal -\n"
                          "installed 00\ninstall 0\nend\n")

    def a_link_as_panel_cfg(sim):
        real = sim.panel / "real.cfg"
        sim.cfg.rename(real)
        sim.cfg.symlink_to("real.cfg")

    def two_names(sim):
        os.link(sim.cfg, sim.panel / "second_name.cfg")

    rows = [
        # name, setup, command, exit code, words, what may change (None: anything)
        ("a link in Gauges to another maker's module", link_to_another_makers,
         lambda s: s.install("--replace"), 2, "a link to a file elsewhere", []),
        ("a link in Gauges to the package's bytes", link_to_a_copy,
         lambda s: s.uninstall("--remove-gauges"), 0, "a link to a file elsewhere", None),
        ("a panel.cfg.bak of the user's, read-only", users_backup, lambda s: s.install(), 0,
         "panel.cfg.bak-2", None),
        ("a folder where the backup goes", folder_as_backup, lambda s: s.install(), 0,
         "panel.cfg.bak-2", None),
        ("a folder where a module goes", folder_as_module, lambda s: s.install(), 2,
         "a folder, where the module goes", []),
        ("a folder where the window's bitmap goes", folder_as_bitmap, lambda s: s.install(), 0,
         "window41_background-2.bmp", None),
        ("a read-only panel.cfg: install", read_only, lambda s: s.install(), 2, "read-only", []),
        ("a read-only panel.cfg: edit", read_only,
         lambda s: s.run("edit", str(s.cfg), "--window", "0", "--move", "gauge00=1,1"), 2,
         "read-only", []),
        ("a damaged record", damaged_record, lambda s: s.uninstall(), 2, "is damaged", []),
        ("another package's record", foreign_record, lambda s: s.uninstall(), 2,
         "another package", []),
    ]
    for n, (name, setup, command, code, words, may_change) in enumerate(rows):
        sim = Simulator(top, wine, work / f"state{n}")
        setup(sim)
        before, outside_before = snapshot(sim.root), snapshot(outside)
        got, out, err = command(sim)
        after = snapshot(sim.root)
        said = out + err
        if not check(got == code and words in said,
                     f"{name}: exit {got} (expected {code}, '{words}')\n{said}"):
            continue
        if code != 0:
            check(err.count("\n") == 1, f"{name}: more than one line of error\n{err}")
        if may_change is not None:
            check(changes(before, after) == may_change,
                  f"{name}: changed {changes(before, after)}\n{said}")
        check(snapshot(outside) == outside_before, f"{name}: a file outside changed")
        check(not [k for k in after if ".part" in k or ".removed" in k or ".probe" in k],
              f"{name}: left {[k for k in after if '.part' in k or '.removed' in k]}")
        if name.startswith("a panel.cfg.bak") or name.startswith("a folder where the backup"):
            check(after["Aircraft/Plane/Panel/panel.cfg.bak"] == before["Aircraft/Plane/Panel/panel.cfg.bak"],
                  f"{name}: the user's panel.cfg.bak changed")

    # Through a link, and a file of two names: the file itself changes, the
    # link and the other name stay.
    for name, setup in (("a link as panel.cfg", a_link_as_panel_cfg), ("a file of two names", two_names)):
        sim = Simulator(top, wine, work / name.replace(" ", "_"))
        setup(sim)
        got, out, err = sim.install()
        target = sim.panel / ("real.cfg" if sim.cfg.is_symlink() else "second_name.cfg")
        check(got == 0 and (sim.cfg.is_symlink() or name != "a link as panel.cfg") and
              b"panelhost install" in target.read_bytes(),
              f"{name}: exit {got}, the other name {'kept' if target.exists() else 'lost'}\n{out}{err}")

    # Folders reached through a link are no link where a file goes: install
    # and uninstall work through them.
    real = Simulator(top, wine, work / "linked_folder_real")
    via = work / "linked_folder"
    if via.is_symlink():
        via.unlink()
    via.symlink_to(real.root.name)
    real.gauges, real.panel = via / "Gauges", via / "Aircraft" / "Plane" / "Panel"
    real.cfg = real.panel / "panel.cfg"
    installed, uninstalled = real.install(), real.uninstall("--remove-gauges")
    check(installed[0] == 0 and uninstalled[0] == 0 and
          not list((work / "linked_folder_real" / "Gauges").iterdir()),
          f"through a linked folder: exit {installed[0]}, then {uninstalled[0]}\n"
          f"{installed[1]}{installed[2]}{uninstalled[1]}{uninstalled[2]}")

    # A full file system: the modules and bitmap copied first are taken out
    # again when the save cannot be made.
    if os.geteuid() == 0:
        disk = work / "full_disk"
        shutil.rmtree(disk, ignore_errors=True)
        disk.mkdir(parents=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(disk)],
                                 capture_output=True).returncode == 0
        if mounted:
            try:
                # The modules and bitmap fit; the backup of a large panel.cfg
                # does not.
                big = PANEL + "".join(f"// a long comment of the user's, line {i}\r\n"
                                      for i in range(2400))
                sim = Simulator(top, wine, disk / "sim", panel=big)
                used = sum(f.stat().st_size for f in disk.rglob("*") if f.is_file())
                subprocess.run(["mount", "-o", f"remount,size={used + 64 * 1024}", str(disk)],
                               check=True)
                before = snapshot(sim.root)
                got, out, err = sim.install()
                check(got == 2 and "nothing changed" in err and snapshot(sim.root) == before,
                      f"install on a full file system: exit {got}, changed "
                      f"{changes(before, snapshot(sim.root))}\n{out}{err}")
                print(f"a full file system: {err.strip()}")
            finally:
                subprocess.run(["umount", str(disk)])
    else:
        print("a full file system: not tried (mounting a small file system needs root)")


LETTERS = {
    "Latin-1": "Café Ünïcode",
    "Central European": "Łódź Žluťoučký kůň",
    "Greek": "Αεροσκάφος",
    "CJK": "飛行機のパネル",
    "emoji": "✈️ 🛩",
    # (A double quote is no letter of a Windows file name.)
    "spaces and quotes": "it's 'quoted' (and $HOME; `x`)",
}


def path_letters(top, wine, work):
    for kind, letters in LETTERS.items():
        sim = Simulator(top, wine, work / "letters" / letters, panel=PANEL.split("gauge00")[0])
        original = sim.cfg.read_bytes()
        steps = [
            ("install", sim.install(), "install: saved"),
            ("lint", sim.run("lint", str(sim.cfg), "--gauges", str(sim.gauges)), " windows of "),
            ("panel", sim.run("panel", str(sim.cfg), "--window", "0", "--gauges", str(sim.gauges),
                              "--out", str(sim.panel / f"picture {letters}.png")), "wrote "),
            ("render", sim.run("render", str(sim.gauges / "holdlamp.gau"), "--out",
                               str(sim.root / f"{letters}.png")), "wrote "),
            ("preview", sim.run("preview", str(sim.gauges / "climbtape.gau"), "--out",
                                str(sim.root / f"previews {letters}"), "--scale", "1"), "wrote "),
            ("edit", sim.run("edit", str(sim.cfg), "--window", "0", "--add",
                             "makers_clock!Clock, 150, 70, 30, 20"), "saved "),
            ("uninstall", sim.uninstall("--remove-gauges"), "uninstall: saved"),
        ]
        for step, (got, out, err), words in steps:
            check(got == 0 and words in out and letters in out and not err.strip(),
                  f"{kind}: {step}: exit {got}, '{words}' and the name in UTF-8 expected\n{out}{err}")
        check((sim.panel / f"picture {letters}.png").is_file() and
              (sim.root / f"{letters}.png").is_file() and
              any((sim.root / f"previews {letters}").glob("*.png")),
              f"{kind}: an output is missing")
        check(b"panelhost install" not in sim.cfg.read_bytes() and not list(sim.gauges.iterdir()),
              f"{kind}: uninstall left the package in")
        del original


def main():
    zip_path, wine, work = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(work / "unpacked")
    top = work / "unpacked" / zip_path.stem
    file_states(top, wine, work)
    path_letters(top, wine, work)
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
