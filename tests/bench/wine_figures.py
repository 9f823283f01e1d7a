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
               met=took <= 1.2e9,
               note="the Linux launcher, the median of three; target: at most 1.2 s; each: " +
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
    button each (a grey size_mm background each, so that Wine's file calls,
    some 3 ms a bitmap, do not hide the host's part): a module is loaded
    once a command, and the file read once, so the time a window takes
    stays the same as the windows grow. Each window lacks its file= and is a
    finding: exit 1."""
    rows, per_window = [], {}
    with tempfile.TemporaryDirectory(prefix="panelhost-bench-lint-") as folder:
        folder = pathlib.Path(folder)
        (folder / "Gauges").mkdir()
        (folder / "Gauges" / "holdlamp.gau").write_bytes(
            (pathlib.Path(gauges) / "holdlamp.gau").read_bytes())
        for windows in (100, 1000, 10000):
            cfg = folder / f"panel{windows}.cfg"
            text = ["[Window Titles]"] + [f"Window{i:02d}=Window {i}" for i in range(windows)]
            for i in range(windows):
                text += [f"[Window{i:02d}]", "size_mm=200",
                         "gauge00=holdlamp!Tarvo Fly Holding, 10, 10"]
            cfg.write_text("\r\n".join(text) + "\r\n")
            took = timed([panelhost, "lint", str(cfg), "--gauges", str(folder / "Gauges")],
                         exits=(1,))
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


def main():
    panelhost, floor, gauges, sample, out = sys.argv[1:6]
    rows = [idle_trace(panelhost, gauges), first_runs(panelhost, floor, gauges),
            run_frames(panelhost, gauges, sample)] + lint_rows(panelhost, gauges, sample)
    pathlib.Path(out).write_text(json.dumps({"label": "Wine sessions", "rows": rows}, indent=1))


if __name__ == "__main__":
    main()
