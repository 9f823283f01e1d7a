"""Interrupts through the launcher at every moment of a run: SIGINT (Ctrl+C),
SIGTERM and SIGHUP (what timeout and a closed terminal send) to the run's
whole group, from the launcher's first line to the last byte written, while
a module runs, while an edit of a large panel.cfg parses and saves, and
while an install carries out its plan. Each run ends with exit 130 and
'panelhost: interrupted', saying what it left; what it says is true of the
files (the old bytes, or the new ones when it says it saved them, never a
mix), no private copy is left in the user's folder, no process of the run
is left, and the next command works. Then what a SIGKILL leaves: a save's
journal (the next command says the save was cut off and names the backup
that holds the file whole) and a new file not yet in its place (the next
run removes it).

interrupt_test.py LAUNCHER ZIP WORK_DIR
"""

import concurrent.futures
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import time
import zipfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def own_processes(prefix, folder=""):
    """The processes of this prefix's panelhost.exe still running (of a run
    whose arguments name `folder`)."""
    found = []
    # A process may end between the listing and the reading (a glob of
    # /proc would stat it and fail): each is read on its own.
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            env = pathlib.Path("/proc", pid, "environ").read_bytes().split(b"\0")
            cmdline = pathlib.Path("/proc", pid, "cmdline").read_bytes()
        except OSError:
            continue
        if (f"WINEPREFIX={prefix}".encode() in env and b"panelhost.exe" in cmdline and
                str(folder).encode() in cmdline):
            found.append(cmdline.replace(b"\0", b" ").decode(errors="replace"))
    return found


def leftovers(folder):
    return [p.name for p in folder.rglob("*")
            if ".panelhost-" in p.name or p.name.endswith(".part")]


def main():
    launcher, zip_path, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    prefix = work / "prefix"
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env["PANELHOST_WINEPREFIX"] = str(prefix)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(work / "unpacked")
    top = work / "unpacked" / zip_path.stem
    gauges = top / "Gauges"

    def panelhost(*args, timeout=300):
        done = subprocess.run([launcher, *args], capture_output=True, env=env, timeout=timeout)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    code, _, err = panelhost("check", str(gauges / "climbtape.gau"))  # the prefix, once
    check(code == 0, f"the first run: exit {code}\n{err}")

    big_lines = "".join(f"gauge{i:02d}=makers_clock!Clock, {i % 180}, {i % 90}\r\n"
                        for i in range(900))
    big = ("[Window00]\r\nsize_mm=200,100\r\n" + big_lines +
           "".join(f"// the designer's note {i}, long enough to make the file large\r\n"
                   for i in range(30000))).encode()
    moves = [a for i in range(0, 900, 9) for a in ("--move", f"gauge{i:02d}=1,{i % 90}")]

    def aircraft(name):
        folder = work / name
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "Gauges").mkdir(parents=True)
        panel = folder / "Aircraft" / "Plane" / "Panel"
        panel.mkdir(parents=True)
        shutil.copy(top / "Sample panel" / "panel_background.bmp", panel / "main.bmp")
        (panel / "panel.cfg").write_bytes(b"[Window00]\r\nfile=main.bmp\r\nsize_mm=200\r\n")
        return folder

    # What each command is, what its file holds when done, and its folder.
    def render(n):
        folder = work / f"render{n}"
        folder.mkdir(exist_ok=True)
        return (["render", str(gauges / "climbtape.gau"), "--frames", "10000000", "--out",
                 str(folder / "out.png")], folder, None, None)

    def edit(n):
        folder = work / f"edit{n}"
        folder.mkdir(exist_ok=True)
        (folder / "panel.cfg").write_bytes(big)
        return (["edit", str(folder / "panel.cfg"), "--window", "0", *moves], folder,
                folder / "panel.cfg", big)

    def install(n):
        folder = aircraft(f"install{n}")
        cfg = folder / "Aircraft" / "Plane" / "Panel" / "panel.cfg"
        return (["install", str(cfg), "--gauges", str(folder / "Gauges"), "--package", str(top)],
                folder, cfg, cfg.read_bytes())

    def interrupted_run(n, name, make, sig, delay):
        args, folder, cfg, old = make(n)
        row = f"{name}, {sig.name} at {delay} s"
        run = subprocess.Popen([launcher, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env, start_new_session=True)
        time.sleep(delay)
        try:
            os.killpg(run.pid, sig)
        except ProcessLookupError:
            pass
        out, err = (s.decode(errors="replace") for s in run.communicate(timeout=120))
        code = run.returncode
        said = err.strip()
        if code == 0:
            # Done before the signal came: never a render of ten million
            # frames, whose exit 0 means that the interrupt was lost.
            check(name != "render", f"{row}: exit 0: the interrupt was lost\n{out}")
            check(cfg is None or cfg.read_bytes() != old, f"{row}: exit 0, nothing saved")
        elif said == "" and code in (128 + sig.value, -sig.value):
            # Before the launcher's first line: nothing began.
            check(cfg is None or cfg.read_bytes() == old,
                  f"{row}: ended by the signal itself (exit {code}), yet the file changed\n{out}")
        elif check(code == 130 and said.startswith("panelhost: interrupted") and
                   said.count("\n") == 0, f"{row}: exit {code}\n{said}"):
            if cfg is not None:
                now = cfg.read_bytes()
                if "nothing changed" in said:
                    check(now == old, f"{row}: says nothing changed, yet the file did")
                else:
                    check(now != old and str(cfg) in said, f"{row}: says '{said}' of the file")
            if "nothing changed" in said and name == "render":
                check(not (folder / "out.png").exists(), f"{row}: an output, yet\n{said}")
        print(f"{row}: exit {code}: {said or out.strip()[-80:]}")
        check(not leftovers(folder), f"{row}: left {leftovers(folder)}")
        for _ in range(50):
            if not own_processes(prefix, folder):
                break
            time.sleep(0.1)
        check(not own_processes(prefix, folder),
              f"{row}: left running {own_processes(prefix, folder)}")

    rows = [(name, make, sig, delay)
            for name, make in (("render", render), ("edit", edit), ("install", install))
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
            for delay in (0.0, 0.05, 0.2, 0.6, 1.5)]
    # And at seeded moments of the launcher's first milliseconds, as it
    # starts Wine: a signal to the group then meets the launcher's fork and
    # Wine's own start (INTERRUPT_SEED repeats a run).
    seed = int(os.environ.get("INTERRUPT_SEED", "20270104"))
    print(f"early interrupts: seed {seed}")
    moments = random.Random(seed)
    rows += [("render", render, sig, round(moments.uniform(0.0, 0.015), 4))
             for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP) for _ in range(6)]
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        for done in [pool.submit(interrupted_run, n, *row) for n, row in enumerate(rows)]:
            done.result()

    code, out, err = panelhost("check", str(gauges / "climbtape.gau"))
    check(code == 0 and "no fault found" in out, f"the command after the interrupts: exit {code}\n{err}")

    # A SIGKILL as a save wrote: the file half old, half new, and the save's
    # journal holding the old bytes. The next command that opens the file
    # says so and names the backup that now holds it whole.
    folder = work / "killed"
    folder.mkdir()
    cfg = folder / "panel.cfg"
    old = b"[Window00]\r\nsize_mm=200\r\ngauge00=holdlamp!Tarvo Fly Holding, 20, 38\r\n"
    cfg.write_bytes(old[:30] + b"half of a new file")
    (folder / "panel.cfg.panelhost-saving").write_bytes(
        b"panelhost save in progress\n987654\nnew 99 0123456789abcdef\n" + old)
    code, out, err = panelhost("lint", str(cfg))
    check(code == 2 and "was cut off" in err and "panel.cfg.bak" in err and
          (folder / "panel.cfg.bak").read_bytes() == old and
          not (folder / "panel.cfg.panelhost-saving").exists(),
          f"a save cut off by SIGKILL: exit {code}\n{err}")
    # A new file of a killed run, not yet in its place, goes with the next
    # run that writes there.
    part = folder / "picture.png.panelhost-987654-1.part"
    part.write_bytes(b"half a picture")
    past = time.time() - 60
    os.utime(part, (past, past))
    code, out, err = panelhost("render", str(gauges / "holdlamp.gau"), "--out",
                               str(folder / "picture.png"))
    check(code == 0 and not part.exists(), f"a killed run's part: exit {code}, left {part.exists()}")

    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=str(prefix)))
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
