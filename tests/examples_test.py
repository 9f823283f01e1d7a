"""Every panelhost command that README.md and the help texts show, run as
shown: each must end well, say nothing on stderr, write what it says it
wrote, and print what the README quotes of its output.

examples_test.py WINE PANELHOST_EXE README DIST_DIR SAMPLE_DIR WORK_DIR

README commands run from a folder laid out as the repository root is after
make (dist/, build/release/sample/); `dist/panelhost` is the launcher, whose
own test runs it, so here panelhost.exe runs under the test run's Wine and
sound server. The help texts' examples run in a folder holding what they
name: the three modules, panel.cfg with its bitmaps, panel.bmp and Gauges/.
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(wine, exe, args, cwd):
    done = subprocess.run([wine, exe, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=180)
    return done.returncode, done.stdout.replace("\r\n", "\n"), done.stderr


def readme_commands(readme):
    """The indented `dist/panelhost ...` lines, continuations joined."""
    commands, lines = [], readme.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        if lines[i].startswith("    ") and line.startswith("dist/panelhost "):
            while line.endswith("\\"):
                i += 1
                line = line[:-1] + " " + lines[i].strip()
            commands.append(" ".join(line.split()))
        i += 1
    return commands


def block_after(readme, marker):
    """The indented block that follows the paragraph ending in `marker`."""
    lines = readme.splitlines()
    at = next(i for i, line in enumerate(lines) if line.rstrip().endswith(marker))
    at += 1
    while not lines[at].strip():
        at += 1
    block = []
    while at < len(lines) and (lines[at].startswith("    ") or not lines[at].strip()):
        block.append(lines[at][4:])
        at += 1
    return [line for line in block if line.strip()]


def expect_lines_in_order(out, expected, what):
    """Each expected line (a '...' ends what is compared of it) is in `out`,
    in that order."""
    at = 0
    for line in expected:
        line = line.split("...")[0].rstrip()
        if not line:
            continue
        found = out.find(line, at)
        check(found >= 0, f"{what}: '{line}' is not in the output:\n{out}")
        at = max(at, found)


def check_written(out, cwd, what):
    """Every 'wrote FILE' line names a file that is there and not empty."""
    for name in re.findall(r"^wrote (.+?)(?:: | \(|$)", out, re.M):
        path = pathlib.Path(cwd) / name
        check(path.is_file() and path.stat().st_size > 0, f"{what}: {name} was not written")


def readme_examples(wine, exe, readme_path, dist, sample, work):
    root = work / "root"
    (root / "build" / "release").mkdir(parents=True)
    os.symlink(dist, root / "dist")
    os.symlink(sample, root / "build" / "release" / "sample")
    readme = readme_path.read_text()
    commands = readme_commands(readme)
    check(len(commands) >= 10, f"README.md shows only {len(commands)} panelhost commands")
    outputs = {}
    for command in commands:
        args = shlex.split(command)[1:]
        if "run" in args[:2]:  # a window: the live test runs these, under an X server
            continue
        if args[0] == "--sound-server":  # the launcher's: the test run has a sound server
            args = args[1:]
        code, out, err = run(wine, exe, args, root)
        check(code == 0 and err == "", f"README: {command}: exit {code}\n{err}")
        check_written(out, root, f"README: {command}")
        outputs[command] = out
        if "--out" in args and args[0] in ("render", "panel"):
            picture = root / args[args.index("--out") + 1]
            check(picture.is_file(), f"README: {command}: no {picture.name}")

    def output_of(start):
        return next(out for command, out in outputs.items() if command.startswith(start))

    expect_lines_in_order(output_of("dist/panelhost check dist/Gauges/holdlamp.gau"),
                          block_after(readme, "prints the report:"), "README's check report")
    expect_lines_in_order(output_of("dist/panelhost panel build/release/sample/panel.cfg "
                                    "--window 0 --gauges dist/Gauges --click"),
                          block_after(readme, "the click left it:"),
                          "README's click")
    sounds = re.search(r'\("(wrote sounds/[^"]+)"\)', readme, re.S)
    check(sounds is not None, "README quotes no sounds output")
    if sounds:
        expect_lines_in_order(output_of("dist/panelhost sounds"),
                              [" ".join(sounds.group(1).split())], "README's sounds")
    check("DS_OK" in output_of("dist/panelhost --sound-server trace"),
          "README's trace with the sound server shows no DS_OK")
    panel = output_of("dist/panelhost panel build/release/sample/panel.cfg --window 0 "
                      "--gauges dist/Gauges --scale 3")
    check("wrote panel.png: 3 of 3 gauge lines of [Window00] drawn" in panel,
          f"README's panel count line:\n{panel}")


def help_examples(wine, exe, dist, sample, work):
    folder = work / "help"
    (folder / "Gauges").mkdir(parents=True)
    for gau in (dist / "Gauges").glob("*.gau"):
        shutil.copy(gau, folder)
        shutil.copy(gau, folder / "Gauges")
    for f in sample.iterdir():
        shutil.copy(f, folder)
    shutil.copy(sample / "panel_background.bmp", folder / "panel.bmp")
    # Laid out as the unpacked release too, for install's --package.
    shutil.copy(sample.parent / "package.cfg", folder)
    (folder / "Sample panel").mkdir()
    shutil.copy(sample / "window41_background.bmp", folder / "Sample panel")
    code, top, err = run(wine, exe, ["--help"], folder)
    check(code == 0, f"panelhost --help: exit {code}")
    verbs = re.findall(r"^  (\w+)  ", top.split("Subcommands:")[1], re.M)
    check(len(verbs) == 12, f"panelhost --help lists {verbs}")
    for verb in verbs:
        if verb == "run":  # a window: the live test runs these, under an X server
            continue
        code, text, err = run(wine, exe, [verb, "--help"], folder)
        examples = [line.strip() for line in text.split("Example:")[-1].splitlines()
                    if line.startswith("  panelhost ")]
        check(examples, f"{verb} --help shows no example")
        for example in examples:
            args = shlex.split(example)[1:]
            code, out, err = run(wine, exe, args, folder)
            check(code == 0 and err == "", f"help: {example}: exit {code}\n{err}")
            check(out.strip() != "", f"help: {example}: printed nothing")
            check_written(out, folder, f"help: {example}")


def main():
    wine, exe, readme, dist, sample, work = sys.argv[1:7]
    exe = str(pathlib.Path(exe).resolve())
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    dist, sample = pathlib.Path(dist).resolve(), pathlib.Path(sample).resolve()
    readme_examples(wine, exe, pathlib.Path(readme), dist, sample, work)
    help_examples(wine, exe, dist, sample, work)
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
