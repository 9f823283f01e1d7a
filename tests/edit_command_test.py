"""panelhost edit as a script or an installer runs it: moves, additions and
removals saved as place mode saves them (the numbers and lines they change
alone, the old file as panel.cfg.bak, its mode and links kept), a dry run
that prints a diff and writes nothing, and every bad argument one line with
exit 2 and the file untouched.

edit_command_test.py WINE PANELHOST_EXE WORK_DIR GAUGES_DIR
"""

import os
import pathlib
import shutil
import stat
import subprocess
import sys

failures = []
GAUGES = ""

PANEL = (b"\xef\xbb\xbf// a panel, with, commas\r\n[Window Titles]\r\nWindow00=Main\r\n"
         b"[Window00]\r\nsize_mm=640\r\n"
         b"gauge00=holdlamp!Tarvo Fly Holding,\t20 ,  38 ; the button, here\r\n"
         b"gauge01=climbtape!climbtape, 90, 20\r\n"
         b"gauge02=viewtoggle!QX-Window-Switch-41-v1s, 140, 36\r\n"
         b"\r\n[Window01]\r\nsize_mm=100\r\nident=41\r\n")


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def main():
    global GAUGES
    wine, exe, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    GAUGES = sys.argv[4]
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    def edit(cfg, *args):
        window = [] if "--window" in args else ["--window", "0"]
        return subprocess.run([wine, exe, "edit", str(cfg), *window, *args],
                              capture_output=True, timeout=120)

    def fresh(name, mode=0o644):
        folder = work / name
        folder.mkdir()
        cfg = folder / "panel.cfg"
        cfg.write_bytes(PANEL)
        cfg.chmod(mode)
        return cfg

    # What each edit leaves, byte for byte.
    saved = [
        ("move", ["--move", "gauge00=30,43"],
         PANEL.replace(b"\t20 ,  38 ;", b"\t30 ,  43 ;")),
        ("move and size", ["--move", "gauge01=5,6,52,32"],
         PANEL.replace(b"climbtape, 90, 20", b"climbtape, 5, 6, 52, 32")),
        ("add", ["--add", "holdlamp!Tarvo Fly Holding, 1, 2"],
         PANEL.replace(b"140, 36\r\n", b"140, 36\r\ngauge03=holdlamp!Tarvo Fly Holding, 1, 2\r\n")),
        ("remove", ["--remove", "gauge01"],
         PANEL.replace(b"gauge01=climbtape!climbtape, 90, 20\r\n", b"")
              .replace(b"gauge02=viewtoggle", b"gauge01=viewtoggle")),
        ("in order", ["--remove", "gauge00", "--move", "gauge00=7,8"],
         PANEL.replace(b"gauge00=holdlamp!Tarvo Fly Holding,\t20 ,  38 ; the button, here\r\n", b"")
              .replace(b"gauge01=climbtape!climbtape, 90, 20", b"gauge00=climbtape!climbtape, 7, 8")
              .replace(b"gauge02=viewtoggle", b"gauge01=viewtoggle")),
        # A window's own settings, and windows added and removed.
        ("settings", ["--set", "size_mm=320", "--set", "ident=MAIN", "--title", "Main Panel"],
         PANEL.replace(b"size_mm=640\r\n", b"size_mm=320\r\nident=MAIN\r\n")
              .replace(b"Window00=Main\r\n", b"Window00=Main Panel\r\n")),
        ("a setting removed", ["--window", "1", "--set", "ident="],
         PANEL.replace(b"ident=41\r\n", b"")),
        ("a window added", ["--window", "2", "--add-window", "--set", "size_mm=100",
                            "--title", "Radio"],
         PANEL.replace(b"Window00=Main\r\n", b"Window00=Main\r\nWindow02=Radio\r\n") +
         b"\r\n[Window02]\r\nsize_mm=100\r\n"),
        ("a window removed", ["--window", "1", "--remove-window"],
         PANEL.replace(b"[Window01]\r\nsize_mm=100\r\nident=41\r\n", b"")),
    ]
    for name, args, expected in saved:
        cfg = fresh(name.replace(" ", "_"))
        done = edit(cfg, *args)
        check(done.returncode == 0 and done.stderr == b"",
              f"edit {name}: exit {done.returncode}\n{done.stderr.decode()}")
        check(cfg.read_bytes() == expected, f"edit {name}: wrote\n{cfg.read_bytes()!r}")
        backup = cfg.with_name("panel.cfg.bak")
        check(backup.exists() and backup.read_bytes() == PANEL, f"edit {name}: no backup of the file")

    # A dry run says the edits and prints a diff that patch applies, line
    # ends and all, and writes nothing.
    cfg = fresh("dry_run")
    done = edit(cfg, "--move", "gauge00=30,43", "--dry-run")
    out = done.stdout
    diff = out[out.index(b"--- "):] if b"--- " in out else b""
    copy = cfg.with_name("patched.cfg")
    copy.write_bytes(PANEL)
    patched = subprocess.run(["patch", "--quiet", "--binary", str(copy)], input=diff,
                             capture_output=True)
    check(done.returncode == 0 and out.startswith(b"line 6: gauge00 placed at 30,43\n") and
          patched.returncode == 0 and copy.read_bytes() == saved[0][2],
          f"edit --dry-run: exit {done.returncode}, patch {patched.returncode}\n"
          f"{out.decode()}{patched.stdout.decode()}{patched.stderr.decode()}")
    check(cfg.read_bytes() == PANEL and not cfg.with_name("panel.cfg.bak").exists(),
          "edit --dry-run wrote something")

    # The file's mode stays, and its backup has the same; a link is saved
    # through and stays a link; a file of two names keeps both.
    # As root, a group that is not root's own shows it is copied too.
    other_group = next((g for g in (1, 2, 3) if g != os.getgid()), None) if os.geteuid() == 0 \
        else None
    for name, mode, group in (("private", 0o600, None), ("group", 0o640, other_group),
                              ("others", 0o604, None)):
        cfg = fresh(name, mode)
        if group is not None:
            os.chown(cfg, -1, group)
        want = (mode, cfg.stat().st_uid, cfg.stat().st_gid)
        done = edit(cfg, "--move", "gauge00=1,1")
        check(done.returncode == 0,
              f"edit of a mode {mode:o} file: exit {done.returncode}: {done.stderr.decode()}")
        for f in (cfg, cfg.with_name("panel.cfg.bak")) if done.returncode == 0 else ():
            got = (stat.S_IMODE(f.stat().st_mode), f.stat().st_uid, f.stat().st_gid)
            check(got == want, f"{f.name} of a mode {mode:o} file: mode, owner and group {got}, "
                               f"not {want}")
    target = fresh("linked")
    link = work / "linked" / "link.cfg"
    link.symlink_to("panel.cfg")
    done = edit(link, "--move", "gauge00=2,2")
    check(done.returncode == 0 and link.is_symlink() and b"Holding,\t2 ,  2 ;" in target.read_bytes(),
          f"edit through a link: exit {done.returncode}, link kept {link.is_symlink()}\n"
          f"{done.stderr.decode()}")
    second = work / "linked" / "second_name.cfg"
    os.link(target, second)
    check(edit(second, "--move", "gauge00=3,3").returncode == 0 and
          second.stat().st_nlink == 2 and b"Holding,\t3 ,  3 ;" in target.read_bytes(),
          "edit of a file of two names did not keep both")

    # Bad arguments and read-only files: one line, exit 2, nothing written.
    refused = [
        ("an unknown key", ["--move", "gauge07=1,1"], "has no gauge07"),
        ("not a key", ["--remove", "holdlamp"], "is not a gauge line's key"),
        ("a malformed point", ["--move", "gauge00=1,x"], "is not X,Y"),
        ("a size of 0", ["--move", "gauge00=1,1,0"], "is not X,Y"),
        ("a malformed line", ["--add", "holdlamp Tarvo, 1, 2"], "no '!'"),
        ("a comment in a line", ["--add", "holdlamp!Tarvo Fly Holding, 1, 2 ; x"], "no comment"),
        ("no edit", [], "no edit given"),
        ("another window", ["--window", "5", "--remove", "gauge00"], "no window section for window 5"),
        # What would not read back as written, and what lint would refuse.
        ("a name with a comma", ["--add", "holdlamp!Tarvo, Fly, 1, 2, 3"], "numbers"),
        ("a module with a folder", ["--add", "..\\holdlamp!Tarvo Fly Holding, 1, 2"],
         "is not a module file name"),
        ("a number past the reader's", ["--move", "gauge00=200000,1"], "is not X,Y"),
        ("a place wholly off the background", ["--move", "gauge01=700,20"],
         "lies wholly off the 640 x 640 background"),
        ("an unknown module, with --gauges", ["--add", "nosuch!Gauge, 1, 2", "--gauges", GAUGES],
         "no module nosuch.gau"),
        ("an unknown gauge, with --gauges", ["--add", "holdlamp!No Such, 1, 2", "--gauges", GAUGES],
         "no gauge named \"No Such\""),
        ("a setting edit does not write", ["--set", "colour=3"], "not a window setting"),
        ("a setting's bad value", ["--set", "visible=2"], "visible takes whole numbers from 0 to 1"),
        ("a title with a comment", ["--title", "Main ; x"], "a title on one line"),
        ("a window that is there", ["--add-window"], "has [Window00] already"),
        ("an edit of a removed window", ["--window", "1", "--remove-window", "--set", "size_mm=5"],
         "has no [Window01] (any more)"),
    ]
    cfg = fresh("refused")
    before = cfg.stat().st_mtime_ns
    for name, args, said in refused:
        done = edit(cfg, *args)
        err = done.stderr.decode()
        check(done.returncode == 2 and said in err and err.count("\n") == 1,
              f"edit with {name}: exit {done.returncode}, expected 2 and '{said}':\n{err}")
    cfg.chmod(0o444)
    done = edit(cfg, "--move", "gauge00=1,1")
    err = done.stderr.decode()
    check(done.returncode == 2 and "read-only" in err and err.count("\n") == 1,
          f"edit of a read-only file: exit {done.returncode}\n{err}")
    check(cfg.read_bytes() == PANEL and cfg.stat().st_mtime_ns == before and
          not cfg.with_name("panel.cfg.bak").exists(), "a refused edit changed the file")

    # A file saved as ANSI takes what its code page holds, in its bytes,
    # and refuses the rest.
    cfg = fresh("ansi")
    cfg.write_bytes(PANEL[3:].replace(b"a panel,", b"a caf\xe9's panel,"))
    done = edit(cfg, "--add", "holdlamp!飛行機, 1, 2")
    check(done.returncode == 2 and b"has no place for" in done.stderr,
          f"an ANSI file and a name it cannot hold: exit {done.returncode}\n{done.stderr.decode()}")
    done = edit(cfg, "--add", "holdlamp!Café, 1, 2")
    check(done.returncode == 0 and b"gauge03=holdlamp!Caf\xe9, 1, 2\r\n" in cfg.read_bytes(),
          f"an ANSI file and a name it holds: exit {done.returncode}\n{done.stderr.decode()}")

    # --force writes what lint will find, and says it.
    cfg = fresh("forced")
    done = edit(cfg, "--move", "gauge01=700,20", "--force")
    check(done.returncode == 0 and b"lint will find" in done.stdout and
          b"climbtape!climbtape, 700, 20" in cfg.read_bytes(),
          f"edit --force: exit {done.returncode}\n{done.stdout.decode()}{done.stderr.decode()}")
    # A backup the user had stays; this one takes the next name.
    cfg = fresh("own_backup")
    cfg.with_name("panel.cfg.bak").write_bytes(b"the user's")
    done = edit(cfg, "--move", "gauge00=1,1")
    check(done.returncode == 0 and b"panel.cfg.bak-2" in done.stdout and
          cfg.with_name("panel.cfg.bak").read_bytes() == b"the user's" and
          cfg.with_name("panel.cfg.bak-2").read_bytes() == PANEL,
          f"edit beside a backup of the user's: exit {done.returncode}\n{done.stdout.decode()}")
    # An edit that leaves the bytes as they are saves nothing.
    cfg = fresh("no_change")
    done = edit(cfg, "--move", "gauge01=90,20")
    check(done.returncode == 0 and b"nothing to save" in done.stdout and
          not cfg.with_name("panel.cfg.bak").exists(),
          f"an edit that changes nothing: exit {done.returncode}\n{done.stdout.decode()}")

    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
