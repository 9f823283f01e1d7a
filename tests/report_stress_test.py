"""The commands whose reports are longest (install, the lint of a file of
many windows and findings, an edit of many lines), many times side by side
on a machine this test keeps busy: every run's report reaches its caller
whole, its last line included, and every verdict is the run's own (a
success never reported as a failure, nor the reverse).

report_stress_test.py WINE ZIP WORK_DIR [ROUNDS]
"""

import concurrent.futures
import multiprocessing
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

failures = []


def busy(stop):
    while not stop.is_set():
        pass


def main():
    wine, zip_path, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 24
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(work / "unpacked")
    top = work / "unpacked" / zip_path.stem
    exe = str(top / "Tools" / "panelhost.exe")

    # A file of 60 windows, each with two gaps in its numbering that lint
    # finds: a report of some 120 lines.
    keys = (0, 2, 5)
    windows = "".join(
        f"[Window{w:02d}]\r\nsize_mm=100\r\nident={w + 100}\r\n"
        + "".join(f"gauge{g:02d}=makers_clock!Clock, {g}, 5\r\n" for g in keys)
        for w in range(60))
    lint_findings = 60 * 2
    edits = [a for g in keys for a in ("--move", f"gauge{g:02d}=1,{g}")]

    def one(job):
        kind, n = job
        folder = work / f"{kind}{n}"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "Gauges").mkdir(parents=True)
        panel = folder / "Aircraft" / "Plane" / "Panel"
        panel.mkdir(parents=True)
        cfg = panel / "panel.cfg"
        shutil.copy(top / "Sample panel" / "panel_background.bmp", panel / "main.bmp")
        if kind == "install":
            cfg.write_bytes(b"[Window00]\r\nfile=main.bmp\r\nsize_mm=200\r\n")
            args, code, last = (["install", str(cfg), "--gauges", str(folder / "Gauges")], 0,
                                "install: lint: no finding about what was added")
        elif kind == "lint":
            cfg.write_bytes(windows.encode())
            args, code, last = (["lint", str(cfg)], 1, f"findings in 60 windows of {cfg}")
        else:
            cfg.write_bytes(windows.encode())
            args, code, last = (["edit", str(cfg), "--window", "7", *edits], 0, f"saved {cfg}")
        done = subprocess.run([wine, exe, *args], capture_output=True, timeout=600)
        out = done.stdout.decode(errors="replace").replace("\r\n", "\n")
        err = done.stderr.decode(errors="replace")
        lines = out.splitlines()
        whole = bool(lines) and last in lines[-1]
        if kind == "lint":
            whole = whole and sum(1 for l in lines if "the numbers have a gap" in l) == lint_findings
        if done.returncode != code or not whole or err:
            return f"{kind} {n}: exit {done.returncode} (expected {code}), {len(lines)} lines\n" \
                   f"{out[-400:]}{err}"
        return None

    stop = multiprocessing.Event()
    loads = [multiprocessing.Process(target=busy, args=(stop,)) for _ in range(os.cpu_count() or 2)]
    for p in loads:
        p.start()
    try:
        jobs = [(kind, n) for n in range(rounds) for kind in ("install", "lint", "edit")]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for result in pool.map(one, jobs):
                if result:
                    failures.append(result)
    finally:
        stop.set()
        for p in loads:
            p.join()
    print(f"{len(jobs)} runs side by side under {len(loads)} busy loops: {len(failures)} failed")
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
