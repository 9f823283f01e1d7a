"""The gauge kit as a developer uses it, in a folder outside the repository
with a copy of the kit and nothing else: the guide's first-gauge commands
run as the guide shows them, the project they make builds, checks and draws
with no path into the repository, new-gauge refuses what it must, and the
stopwatch example builds and behaves (a click resets it, and ticks through the sound library).

gauge_kit_test.py KIT_DIR GUIDE EXAMPLES_DIR REPO_ROOT

Runs under the test run's Wine: the kit's launcher is pointed at its prefix.
`make run` opens a window, so here it runs without a display and must say so.
"""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from examples_test import block_after

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def shell(script, cwd, env, timeout=600):
    done = subprocess.run(["bash", "-c", script], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def kit_environment():
    env = {k: v for k, v in os.environ.items() if k != "GAUGE_KIT"}
    env["PANELHOST_WINEPREFIX"] = os.environ["WINEPREFIX"]
    return env


def files_naming(folder, text):
    needle = text.encode()
    return [str(p) for p in pathlib.Path(folder).rglob("*")
            if p.is_file() and not p.is_symlink() and needle in p.read_bytes()]


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def first_gauge(guide, work, env, repo_root):
    commands = block_after(guide.read_text(), "in the folder that holds `gauge-kit`:")
    check("make test" in commands and any("new-gauge" in c for c in commands),
          f"the guide's first gauge has no new-gauge and make test: {commands}")
    script = "set -euo pipefail\n" + "\n".join(c for c in commands if c != "make run")
    code, out, err = shell(script, work, env)
    if not check(code == 0, f"the guide's commands: exit {code}\n{out}\n{err}"):
        return
    project = work / "mygauge"
    check((project / "dist" / "mygauge.gau").is_file(), "no dist/mygauge.gau")
    check("no fault found" in out, f"make test did not check the module:\n{out}")
    lit, expected = project / "build" / "scenarios" / "lit.png", project / "expected" / "lit.png"
    for picture in (project / "build" / "mygauge.png", lit, expected):
        check(picture.is_file(), f"make test drew no {picture}")
    check(digest(project / "build" / "mygauge.png") != digest(lit), "the click changed nothing")
    check("wrote expected/lit.png" in err, f"the first make test did not say it wrote:\n{err}")
    scenarios_of_own(project, env)
    naming = files_naming(project, repo_root)
    check(not naming, f"the project names the repository ({repo_root}): {naming}")

    # `make run` in the same folder, on a machine with no display.
    no_display = {k: v for k, v in env.items() if k != "DISPLAY"}
    code, out, err = shell("make run", project, no_display)
    check(code != 0 and "DISPLAY is not set" in err, f"make run with no display: {code}\n{err}")


def scenarios_of_own(project, env):
    """The developer's own scenarios: a second make test compares with what
    the first wrote; a scenario added and a picture that no longer matches
    fail it, the difference drawn, and a bad line is named."""
    code, out, err = shell("make test", project, env)
    check(code == 0 and "wrote expected" not in err,
          f"make test against its own expected pictures: exit {code}\n{err}")
    scenarios = project / "scenarios.txt"
    scenarios.write_text(scenarios.read_text() + "dark: --frames 1\n"
                         "lit-named: --click 20,12 --expect-named NO_SUCH_VARIABLE=1\n")
    # What the dark one should show, as the lit one does: it does not.
    shutil.copy(project / "expected" / "lit.png", project / "expected" / "dark.png")
    code, out, err = shell("make test", project, env)
    check(code != 0 and "dark.png differs from" in err and
          "NO_SUCH_VARIABLE is not published, not 1" in err and
          "2 of 3 scenarios not as expected: dark, lit-named" in err and
          (project / "build" / "scenarios" / "dark.difference.png").is_file(),
          f"make test with scenarios not as expected: exit {code}\n{err}")
    scenarios.write_text(scenarios.read_text() + "no name here\n")
    code, out, err = shell("make test", project, env)
    check(code != 0 and "scenarios.txt:15: not NAME: STEPS" in err,
          f"make test with a bad scenario line: exit {code}\n{err}")


def refusals(kit, work, env):
    project = work / "mygauge"
    kept = digest(project / "mygauge.cpp") if (project / "mygauge.cpp").is_file() else None
    new_gauge = str(kit / "bin" / "new-gauge")
    cases = [
        ("a bad name", ["My-Gauge", "--out", "other"], "'My-Gauge' is not a gauge name"),
        ("no --out", ["other"], "--out"),
        ("an unaligned base", ["other", "--out", "other", "--base", "0x4C401000"],
         "--base 0x4C401000: give a multiple of 0x10000"),
        ("a base among the system DLLs", ["other", "--out", "other", "--base", "0x60000000"],
         "--base 0x60000000: give a multiple of 0x10000 from 0x10000000 to 0x5FFF0000"),
        ("a C++ keyword", ["int", "--out", "other"], "'int' is a C++ keyword"),
        ("a shipped module's name", ["holdlamp", "--out", "other"],
         "'holdlamp' is the name of a module of the cockpit gauges"),
        ("a folder in use", ["mygauge", "--out", "mygauge"], "mygauge is not empty"),
    ]
    for what, args, message in cases:
        done = subprocess.run([new_gauge, *args], cwd=work, env=env, capture_output=True,
                              text=True, timeout=60)
        check(done.returncode == 2 and done.stdout == "" and
              done.stderr.startswith("new-gauge: ") and done.stderr.count("\n") == 1 and
              message in done.stderr,
              f"new-gauge, {what}: exit {done.returncode}\n{done.stdout}{done.stderr}")
    check(not (work / "other").exists(), "a refused new-gauge left a folder behind")
    if kept:
        check(digest(project / "mygauge.cpp") == kept, "new-gauge changed a project it refused")


def odd_folders(kit, work, env):
    """The kit and a project in folders whose names hold a space, quotes,
    $, ; and a letter beyond ASCII: make and make test work, and no text of
    a name is ever run (a name holding a command runs none)."""
    odd = work / "odd"
    kit_copy = odd / "My Documents 'kits' $HOME;touch KIT_RAN;é" / "gauge-kit"
    shutil.copytree(kit, kit_copy, symlinks=True)
    folder = odd / 'projects "mine" $PATH;touch PROJECT_RAN;ü'
    folder.mkdir(parents=True)
    project = folder / "oddgauge"
    done = subprocess.run([str(kit_copy / "bin" / "new-gauge"), "oddgauge", "--out", str(project)],
                          cwd=folder, env=env, capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"new-gauge under odd folders: {done.stdout}{done.stderr}")
    hint = done.stdout.split("next: ", 1)[-1].strip()
    code, out, err = shell(hint.replace("make test", "true"), folder, env)
    check(code == 0, f"new-gauge's hint does not cd into the project: {hint}\n{err}")
    code, out, err = shell("make && make test", project, env)
    # What the commands say names the project's own folder, not the link
    # the commands were given for it.
    check(f"/tmp/gauge-kit-{os.getuid()}/" not in out + err and
          f"module {project}/dist/oddgauge.gau" in out,
          f"make test under odd folders names a link, not the project:\n{out}\n{err}")
    check(code == 0 and "no fault found" in out and (project / "dist" / "oddgauge.gau").is_file()
          and (project / "build" / "panel.png").is_file(),
          f"make and make test under odd folders: exit {code}\n{out}\n{err}")
    ran = [str(p) for p in work.rglob("*_RAN")]
    check(not ran, f"a folder's name was run as a command: {ran}")


def stopwatch(kit, examples, work, env):
    # The examples the guide cites, in the kit.
    for source in ("gauges/holdlamp/holdlamp.cpp", "gauges/climbtape/climbtape.cpp"):
        check((kit / source).is_file(), f"the kit has no {source}")
    project = work / "stopwatch"
    shutil.copytree(examples / "stopwatch", project,
                    ignore=shutil.ignore_patterns("build", "dist"))
    code, out, err = shell(f"make GAUGE_KIT={kit} test", project, env)
    if not check(code == 0, f"the stopwatch's make test: exit {code}\n{out}\n{err}"):
        return
    check("no fault found" in out, f"the stopwatch's check:\n{out}")
    # Its tick, through the window switch's sound player linked from the kit.
    check("DSOUND.dll: #1 (DirectSoundCreate)" in out and
          "WAVE 3001" in out and "the sound player plays it" in out,
          f"the stopwatch's check shows no playable tick:\n{out}")
    # 75 seconds, then a click and 2 seconds: the picture of 2 seconds alone.
    two_seconds = project / "build" / "two_seconds.png"
    panelhost = kit / "bin" / "panelhost"
    code, out, err = shell(f"{panelhost} render dist/stopwatch.gau --frames 36 --scale 4 "
                           f"--out {two_seconds}", project, env)
    check(code == 0, f"render of two seconds: exit {code}\n{err}")
    reset = project / "build" / "stopwatch_reset.png"
    check(two_seconds.is_file() and digest(two_seconds) == digest(reset),
          "the stopwatch after a reset and 2 seconds is not the stopwatch at 2 seconds")
    check(digest(project / "build" / "stopwatch_75s.png") != digest(reset),
          "the stopwatch shows the same at 75 seconds as at 2")
    code, out, err = shell(f"{panelhost} trace dist/stopwatch.gau --click 20,8", project, env)
    check(code == 0 and "DirectSoundCreate(" in out.split("# click at 20,8")[-1],
          f"the stopwatch's click plays nothing: exit {code}\n{out}{err}")


def main():
    kit, guide, examples, repo_root = (pathlib.Path(a).resolve() for a in sys.argv[1:5])
    env = kit_environment()
    with tempfile.TemporaryDirectory(prefix="gauge-kit-test-") as folder:
        work = pathlib.Path(folder)
        check(not str(work).startswith(str(repo_root)), f"{work} lies inside the repository")
        shutil.copytree(kit, work / "gauge-kit", symlinks=True)
        first_gauge(guide, work, env, str(repo_root))
        refusals(work / "gauge-kit", work, env)
        odd_folders(work / "gauge-kit", work, env)
        stopwatch(work / "gauge-kit", examples, work, env)
    for failure in failures:
        print("FAILED:", failure)
    print(f"gauge kit: {'ok' if not failures else f'{len(failures)} failure(s)'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
