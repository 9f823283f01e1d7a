"""The benchmark's figures that only a whole Wine session shows, as rows of
the benchmark's JSON: the launcher's trace of a click through Wine's
DirectSound after its prefix has been idle, a command's first run in a new Wine prefix, and the
processor time both of run's processes spend on a frame.

    wine_figures.py PANELHOST_EXE FLOOR_EXE GAUGES_DIR SAMPLE_PANEL_CFG JSON_FILE

Run inside wine-session --sound, after every other Wine program of the run
has ended."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from x11_display import Display  # noqa: E402

FRAME_RATE = 18


def row(call, value, floor="", floor_value=0, target=0, met=True, note=""):
    ratio = value / floor_value if floor_value else 0
    return {"gauge": "panelhost in Wine", "call": call, "unit": "ns", "value": value,
            "floor": floor, "floor_value": floor_value, "ratio": ratio, "ratio_low": 0,
            "ratio_high": 0, "target": target, "met": met, "note": note}


def timed(args, env=None, exits=(0,)):
    started = time.perf_counter()
    done = subprocess.run(["wine", *args], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    if done.returncode not in exits:
        raise SystemExit(f"wine_figures: {' '.join(args)}: exit {done.returncode}: "
                         f"{done.stderr.decode(errors='replace')[-500:]}")
    return (time.perf_counter() - started) * 1e9


def idle_trace(panelhost, gauges):
    """The Linux launcher's `--sound-server trace` of the switch's click after
    the launcher's prefix has been idle 10 s: Wine's desktop process has gone
    by then, and the launcher starts a PulseAudio server for the command and
    ends it after. The launcher's prefix is one of its own, made by a first
    run that is not timed, and its kept server is stopped at the end."""
    launcher = str(pathlib.Path(panelhost).with_name("panelhost"))
    with tempfile.TemporaryDirectory(prefix="panelhost-bench-home-") as home:
        env = {k: v for k, v in os.environ.items()
               if k not in ("PANELHOST_WINEPREFIX", "XDG_DATA_HOME", "WINEPREFIX")}
        env["HOME"] = home
        args = ["--sound-server", "trace", f"{gauges}/viewtoggle.gau", "--click", "5,5"]
        try:
            launched(launcher, args, env)
            times = []
            for _ in range(3):
                time.sleep(10)
                times.append(launched(launcher, args, env))
            took = sorted(times)[1]
        finally:
            prefix = dict(env, WINEPREFIX=f"{home}/.local/share/panelhost/wineprefix")
            subprocess.run(["wineserver", "-k"], env=prefix, timeout=60)
            subprocess.run(["wineserver", "-w"], env=prefix, timeout=60)
    return row("panelhost --sound-server trace --click of the switch, the prefix idle 10 s", took,
               met=took <= 0.5e9,
               note="the Linux launcher, the median of three; target: under 0.5 s; each: " +
                    ", ".join(f"{t / 1e9:.2f} s" for t in times))


def launched(launcher, args, env):
    started = time.perf_counter()
    done = subprocess.run([launcher, *args], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"wine_figures: panelhost {' '.join(args)}: exit {done.returncode}: "
                         f"{done.stderr.decode(errors='replace')[-500:]}")
    return (time.perf_counter() - started) * 1e9


def first_runs(panelhost, floor, gauges):
    """Each in a Wine prefix of its own, which Wine makes as it starts."""
    times = []
    for args in ([floor], [panelhost, "check", f"{gauges}/climbtape.gau"]):
        with tempfile.TemporaryDirectory(prefix="panelhost-bench-prefix-") as prefix:
            env = dict(os.environ, WINEPREFIX=prefix)
            try:
                times.append(timed(args, env))
            finally:
                subprocess.run(["wineserver", "-k"], env=env, timeout=60)
                subprocess.run(["wineserver", "-w"], env=env, timeout=60)
    return row("check, the first run in a new Wine prefix", times[1],
               "the floor program's first run in a new Wine prefix", times[0],
               note="Wine makes the prefix as the first program starts")


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def processes_of_run(mark):
    """(supervisor, worker): the panelhost processes whose command lines
    hold `mark`, a path that only this run was given; an error unless there
    is exactly one of each."""
    found = {"supervisor": [], "worker": []}
    for entry in pathlib.Path("/proc").iterdir():
        try:
            line = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if line and line[0].endswith(b"panelhost.exe") and any(mark in a for a in line[1:]):
            found["worker" if b"--worker" in line[1:] else "supervisor"].append(int(entry.name))
    for role, pids in found.items():
        if len(pids) != 1:
            raise SystemExit(f"wine_figures: {len(pids)} {role} processes of run's own "
                             f"command line found, not one")
    return found["supervisor"][0], found["worker"][0]


def run_frames(panelhost, gauges, sample):
    """Both processes' processor time over ten seconds of the sample panel's
    window, after its first seconds: the processes of this run alone, found
    by the copy of the sample panel only it was given."""
    with tempfile.TemporaryDirectory(prefix="panelhost-bench-display-") as work:
        display = Display(pathlib.Path(work) / "wineprefix")
        panel = pathlib.Path(work) / "sample-of-this-run"
        shutil.copytree(pathlib.Path(sample).parent, panel)
        try:
            seconds = 16
            run = subprocess.Popen(
                ["wine", panelhost, "run", str(panel / "panel.cfg"), "--window", "0",
                 "--gauges", gauges, "--frames", str(FRAME_RATE * seconds)],
                env=display.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            time.sleep(4)
            if run.poll() is not None:
                raise SystemExit(f"wine_figures: run ended early, exit {run.returncode}")
            processes = processes_of_run(str(panel).encode())
            before = [cpu_seconds(p) for p in processes]
            time.sleep(10)
            after = [cpu_seconds(p) for p in processes]
            run.wait(timeout=60)
        finally:
            display.close()
    supervisor, worker = ((a - b) / (10 * FRAME_RATE) * 1e9 for a, b in zip(after, before))
    share = (supervisor + worker) * FRAME_RATE / 1e9
    return row("run, processor time a frame, supervisor and worker (sample panel)",
               supervisor + worker,
               note=f"at {FRAME_RATE} frames a second {100 * share:.1f} % of one core, X drawing "
                    f"included; the supervisor {supervisor / 1e3:.0f} us, the worker "
                    f"{worker / 1e3:.0f} us")


def lint_rows(panelhost, gauges, sample):
    """lint --gauges of a panel.cfg of 100, 1 000 and 10 000 windows of one
    button each, every window naming the same background bitmap, as a
    panel's windows do: a module is loaded once a command, the file and the
    background read once, so the time a window takes stays the same as the
    windows grow."""
    rows, per_window = [], {}
    with tempfile.TemporaryDirectory(prefix="panelhost-bench-lint-") as folder:
        folder = pathlib.Path(folder)
        (folder / "Gauges").mkdir()
        (folder / "Gauges" / "holdlamp.gau").write_bytes(
            (pathlib.Path(gauges) / "holdlamp.gau").read_bytes())
        shutil.copy(pathlib.Path(sample).parent / "panel_background.bmp", folder / "bg.bmp")
        for windows in (100, 1000, 10000):
            cfg = folder / f"panel{windows}.cfg"
            text = ["[Window Titles]"] + [f"Window{i:02d}=Window {i}" for i in range(windows)]
            for i in range(windows):
                text += [f"[Window{i:02d}]", "file=bg.bmp", "size_mm=200",
                         "gauge00=holdlamp!Tarvo Fly Holding, 10, 10"]
            cfg.write_text("\r\n".join(text) + "\r\n")
            took = timed([panelhost, "lint", str(cfg), "--gauges", str(folder / "Gauges")],
                         exits=(0, 1))
            per_window[windows] = took / windows
            note = f"{per_window[windows] / 1e6:.2f} ms a window"
            met = True
            if windows == 10000:
                growth = per_window[10000] / per_window[1000]
                met = growth <= 1.5 and took <= 30e9
                note += (f"; {growth:.2f} times the ms a window of 1 000 windows (target: at "
                         "most 1.5, linear), and under 30 s")
            rows.append(row(f"lint --gauges, {windows} windows of one gauge", took, met=met,
                            note=note))
    return rows


ROUNDS = 7
SHARE_ROUNDS = 31


def median(values):
    return sorted(values)[len(values) // 2]


def launcher_rows(panelhost, floor_exe, gauges, sample):
    """Each command as a user runs it: the Linux launcher from the shell, in
    a kept prefix of its own, against the floor run the same way (the
    self-starting program copied as panelhost.exe beside a copy of the
    launcher; for a command whose modules import USER32 and DSOUND, its
    child loads them too, as no host can run those modules without them),
    the median of seven rounds, each command and its floor in turn; edit of
    100 moves against one; and the launcher's own share: the floor through
    the launcher against the floor program that wine runs directly with a
    verdict file to write, as the launcher gives it, over 31 rounds in
    turn: Wine's own time varies by some 10 ms from run to run, so the
    share is measured with a stand-in for wine (launcher_share), and this
    figure is said beside it."""
    dist = pathlib.Path(panelhost).parent
    launcher = dist / "panelhost"
    rows = []
    with tempfile.TemporaryDirectory(prefix="panelhost-bench-launch-") as work:
        work = pathlib.Path(work)
        floor_dir = work / "floor"
        floor_dir.mkdir()
        shutil.copy(launcher, floor_dir / "panelhost")
        shutil.copy(floor_exe, floor_dir / "panelhost.exe")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("WINE") and k != "PANELHOST_WINEPREFIX"}
        env["PANELHOST_WINEPREFIX"] = str(work / "prefix")
        direct_env = dict(env, WINEPREFIX=str(work / "prefix"), WINEARCH="win32",
                          WINEDEBUG="-all")

        def through(program, args, exits=(0,)):
            started = time.perf_counter()
            done = subprocess.run([str(program), *args], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
            if done.returncode not in exits:
                raise SystemExit(f"wine_figures: {program} {' '.join(args)}: exit "
                                 f"{done.returncode}: {done.stderr.decode(errors='replace')[-300:]}")
            return (time.perf_counter() - started) * 1e9

        # The release, unpacked, and an aircraft to install it into.
        package = next(dist.glob("cockpit-gauges-*.zip"))
        with zipfile.ZipFile(package) as z:
            z.extractall(work / "release")
        top = work / "release" / package.stem
        sim = work / "sim"
        (sim / "Gauges").mkdir(parents=True)
        panel = sim / "Aircraft" / "Plane" / "Panel"
        panel.mkdir(parents=True)
        shutil.copy(pathlib.Path(sample).parent / "panel_background.bmp", panel / "main.bmp")
        plain = b"[Window00]\r\nfile=main.bmp\r\nsize_mm=200\r\n"
        (panel / "panel.cfg").write_bytes(plain)
        edited = work / "edit"
        shutil.copytree(pathlib.Path(sample).parent, edited)
        hundred = work / "hundred.cfg"
        hundred.write_bytes(b"[Window00]\r\nsize_mm=200\r\n" + b"".join(
            f"gauge{i:02d}=holdlamp!Tarvo Fly Holding, {i}, 10\r\n".encode()
            for i in range(100)))
        moves_100 = [a for i in range(100) for a in ("--move", f"gauge{i:02d}={i},11")]

        through(floor_dir / "panelhost", [])  # the prefix, made once
        through(launcher, ["check", f"{gauges}/climbtape.gau"])
        bare, imports = (), ("USER32.dll", "DSOUND.dll")  # the window switch's
        cases = [
            ("check", ["check", f"{gauges}/climbtape.gau"], 1.3, bare),
            ("render", ["render", f"{gauges}/holdlamp.gau", "--out", str(work / "r.png")], 1.3,
             bare),
            ("trace", ["trace", f"{gauges}/climbtape.gau"], 1.3, bare),
            ("sounds", ["sounds", f"{gauges}/viewtoggle.gau", "--out", str(work / "sounds")], 1.3,
             imports),
            ("preview (tape)", ["preview", f"{gauges}/climbtape.gau", "--quiet", "--out",
                                str(work / "preview")], 2.0, bare),
            ("panel (sample)", ["panel", sample, "--window", "0", "--gauges", gauges, "--out",
                                str(work / "p.png")], 1.3, imports),
            ("lint (sample)", ["lint", sample, "--gauges", gauges], 1.3, imports),
            ("edit, one move", ["edit", str(edited / "panel.cfg"), "--window", "0", "--move",
                                "gauge00=ROUND,38"], 1.3, bare),
            ("install", ["install", str(panel / "panel.cfg"), "--gauges", str(sim / "Gauges"),
                         "--package", str(top)], 1.3, imports),
            ("uninstall", ["uninstall", str(panel / "panel.cfg"), "--gauges",
                           str(sim / "Gauges"), "--package", str(top)], 1.3, bare),
        ]
        times = {name: [] for name, _, _, _ in cases}
        floors = {bare: [], imports: []}
        for round_ in range(ROUNDS):
            for name, args, _, libraries in cases:
                args = [a.replace("ROUND", str(20 + round_ % 2)) for a in args]
                times[name].append(through(launcher, args))
                floors[libraries].append(through(floor_dir / "panelhost", list(libraries)))
        for name, _, target, libraries in cases:
            value, floor = median(times[name]), median(floors[libraries])
            rows.append(row(f"panelhost {name}, through the launcher", value,
                            "the self-starting program through the launcher" +
                            (", its child loading USER32 and DSOUND" if libraries else ""), floor,
                            target=target, met=value / floor <= target,
                            note=f"target: at most {target} times the floor; the median of "
                                 f"{ROUNDS}" + (f"; against the bare floor "
                                                f"{value / median(floors[bare]):.2f}"
                                                if libraries else "")))
        one = median([through(launcher, ["edit", str(hundred), "--window", "0", "--move",
                                         f"gauge00={i},12"]) for i in range(ROUNDS)])
        many = median([through(launcher, ["edit", str(hundred), "--window", "0",
                                          *[m.replace(",11", f",{11 + i % 2}") for m in moves_100]])
                       for i in range(ROUNDS)])
        rows.append(row("panelhost edit, 100 moves in one call", many, "one move", one,
                        target=3, met=many / one <= 3,
                        note="one parse per run of moves; target: at most 3 times one move"))
        launched_floor, direct_floor = [], []
        verdict = work / "verdict"
        for _ in range(SHARE_ROUNDS):
            verdict.write_bytes(b"")  # the supervisor's, deleted as it ends
            direct_floor.append(timed([str(floor_exe)], dict(
                direct_env, PANELHOST_VERDICT="Z:" + str(verdict).replace("/", "\\"))))
            launched_floor.append(through(floor_dir / "panelhost", []))
        paired = median([a - b for a, b in zip(launched_floor, direct_floor)])
        rows.append(launcher_share(floor_dir / "panelhost", env, work, paired))
        subprocess.run(["wineserver", "-k"], env=direct_env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=direct_env, timeout=60)
    return rows


def launcher_share(launcher, env, work, paired_with_wine):
    """The launcher's own work on a command: the launcher with a stand-in
    for wine that only says the verdict, less that stand-in run directly,
    the median of the paired differences over SHARE_ROUNDS rounds in turn.
    The prefix is the launcher's, ready and its server running, as for any
    command after the first."""
    stand_in = work / "stand-in"
    stand_in.mkdir()
    source = pathlib.Path(__file__).with_name("wine_stand_in.c")
    subprocess.run(["clang", "-O2", "-o", str(stand_in / "wine"), str(source)], check=True,
                   timeout=120)
    env = dict(env, PATH=f"{stand_in}:{env.get('PATH', '')}")
    verdict = work / "stand-in-verdict"
    differences = []
    for _ in range(SHARE_ROUNDS):
        started = time.perf_counter()
        subprocess.run([str(launcher)], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        through = time.perf_counter() - started
        verdict.write_bytes(b"")
        started = time.perf_counter()
        subprocess.run([str(stand_in / "wine")], env=dict(
            env, PANELHOST_VERDICT="Z:" + str(verdict).replace("/", "\\")),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            check=True)
        differences.append((through - (time.perf_counter() - started)) * 1e9)
    share = median(differences)
    return row("the launcher's own share of a command", share, met=share <= 5e6,
               note=f"the launcher with a stand-in for wine that only says the verdict, less "
                    f"the stand-in run directly, the median of {SHARE_ROUNDS} rounds; with "
                    f"Wine (the floor program through the launcher and directly, the median of "
                    f"the paired differences) {paired_with_wine / 1e6:.1f} ms; target: under "
                    "5 ms")


def make_row(repository):
    """make after touching one gauge source: the module compiled and linked
    again, its bytes the same, so that the zip and the previews are not
    made again."""
    source = pathlib.Path(repository) / "gauges" / "holdlamp" / "holdlamp.cpp"
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    quiet["env"] = {k: v for k, v in os.environ.items()
                    if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    subprocess.run(["make", "-C", str(repository)], timeout=1800, check=True, **quiet)
    times = []
    for _ in range(3):
        source.touch()
        started = time.perf_counter()
        subprocess.run(["make", "-C", str(repository)], timeout=1800, check=True, **quiet)
        times.append((time.perf_counter() - started) * 1e9)
    took = median(times)
    return row("make after touching one gauge source", took, met=took <= 1.5e9,
               note="the zip and previews remade only when their bytes change; target: at most "
                    "1.5 s; each: " + ", ".join(f"{t / 1e9:.2f} s" for t in times))


def main():
    panelhost, floor, gauges, sample, out = sys.argv[1:6]
    repository = pathlib.Path(__file__).resolve().parent.parent.parent
    rows = [idle_trace(panelhost, gauges), first_runs(panelhost, floor, gauges),
            run_frames(panelhost, gauges, sample)] + lint_rows(panelhost, gauges, sample)
    rows += launcher_rows(panelhost, floor, gauges, sample)
    rows.append(make_row(repository))
    pathlib.Path(out).write_text(json.dumps({"label": "Wine sessions", "rows": rows}, indent=1))


if __name__ == "__main__":
    main()
