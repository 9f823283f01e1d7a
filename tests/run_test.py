"""panelhost run under a virtual X server, driven as a designer drives it:
the synthetic pointer clicks the HOLD button and the switch, keys change the
add-on's state and the vertical speed, and each picture of the window must
hold, pixel for pixel, what render or panel draws for the same state.
--watch is driven by replacing the module file and seeing the window follow
with the world kept; closing the window ends panelhost with exit 0.

run_test.py WINE PANELHOST_EXE DIST_DIR SAMPLE_DIR README DYING_MODULE WORK_DIR [PART...]

DYING_MODULE: a module whose thread faults, which ends the worker. PART:
the parts to run (by default every one). Each wait is on what run --events
says, each picture of the window alone.
"""

import os
import pathlib
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import time

import x11_screen
from examples_test import readme_commands
from live_run import LIMIT, LiveRun
from x11_display import Display

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Panelhost:
    def __init__(self, wine, exe, work, env):
        self.wine, self.exe, self.work, self.env = wine, exe, work, env
        self.pictures = 0

    def start(self, display, *args):
        return LiveRun(display, [self.wine, self.exe, "run", *args], cwd=self.work)

    def run(self, *args):
        return subprocess.run([self.wine, self.exe, *args], env=self.env, cwd=self.work,
                              capture_output=True, text=True, timeout=LIMIT)

    def drawn(self, command, *args):
        """What `render` or `panel` draws, as a picture."""
        self.pictures += 1
        out = self.work / f"expected{self.pictures}.png"
        done = self.run(command, *args, "--out", str(out))
        check(done.returncode == 0, f"{command} {args}: {done.stderr}")
        return x11_screen.read_png(out)


STATUS, POSSIBLE, TOGGLE = ("TARVELLO_FLY_HOLDING", "TARVELLO_FLY_HOLDING_POSSIBLE",
                            "TARVELLO_FLY_HOLDING_TOGGLE")


def hold_button(display, panelhost, gauges):
    gau = str(gauges / "holdlamp.gau")
    absent = panelhost.drawn("render", gau, "--scale", "8")
    possible = panelhost.drawn("render", gau, "--scale", "8", "--named", f"{STATUS}=1",
                               "--named", f"{POSSIBLE}=1", "--named", f"{TOGGLE}=0")
    active = panelhost.drawn("render", gau, "--scale", "8", "--named", f"{STATUS}=3")
    title = "panelhost run: holdlamp.gau"
    live = panelhost.start(display, gau)
    window = live.window(title, failures)
    if not window:
        return live.ended()
    at = live.shows(title, absent)
    check(at, "the window does not show the button as render draws it with the add-on absent")
    display.keys(window, "a")  # absent -> holding possible
    check(live.shows(title, possible) == at, "A does not make a holding possible, as render draws it")
    if at:
        display.click(window, at[0] + 12 * 8, at[1] + 9 * 8)  # the add-on takes the request
    check(live.shows(title, active) == at, "a click on the button does not make the holding active")
    display.keys(window, "Escape")
    code, err = live.ended()
    check(code == 0 and err == "", f"run holdlamp.gau closed: exit {code}\n{err}")


def tape(display, panelhost, gauges):
    gau = str(gauges / "climbtape.gau")
    level = panelhost.drawn("render", gau, "--scale", "8")
    climbing = panelhost.drawn("render", gau, "--scale", "8", "--vertical-speed", "1500")
    title = "panelhost run: climbtape.gau"
    live = panelhost.start(display, gau)
    window = live.window(title, failures)
    if not window:
        return live.ended()
    at = live.shows(title, level)
    check(at, "the window does not show the level tape as render draws it")
    display.keys(window, *(["Up"] * 5), "Prior")  # +500, +1000
    check(live.shows(title, climbing) == at, "Up and PgUp do not move the tape to 1500")
    display.keys(window, "alt+F4")
    code, err = live.ended()
    check(code == 0, f"run climbtape.gau closed with Alt+F4: exit {code}\n{err}")


def panel_and_switch(display, panelhost, gauges, sample):
    cfg = str(sample / "panel.cfg")
    panel = panelhost.drawn("panel", cfg, "--window", "0", "--gauges", str(gauges), "--scale", "2")
    window_41 = panelhost.drawn("panel", cfg, "--ident", "41", "--gauges", str(gauges),
                                "--scale", "2")
    title = "panelhost run: panel.cfg"
    live = panelhost.start(display, cfg, "--window", "0", "--gauges", str(gauges))
    window = live.window(title, failures)
    if not window:
        return live.ended()
    at = live.shows(title, panel)
    check(at, "the live panel is not what panel draws")
    shot = display.window_picture(window)
    check(shot and x11_screen.find(shot, window_41) is None, "window 41 shows before a click")
    if at:
        display.click(window, at[0] + 2 * 150, at[1] + 2 * 40)  # the switch
        check(live.shows(title, window_41), "a click on the switch does not open window 41")
        # Window 41 opens above the panel, as the sample's sections put them.
        at = placed_at(live)
        check(at, "the panel did not move under window 41")
    if at:
        display.click(window, at[0] + 2 * 150, at[1] + 2 * 40)
        check(live.hides(title, window_41), "a second click does not close window 41")
    display.keys(window, "Escape")
    code, err = live.ended()
    check(code == 0, f"run panel.cfg closed: exit {code}\n{err}")


def wait_for_save(live, path, expected):
    """Whether the file comes to hold `expected`, save by save."""
    while path.read_bytes() != expected:
        if live.event("saved") is None:
            break
    return path.read_bytes() == expected


def placed_at(live):
    """Where the window edited lies once the sample's window 41 (position=1)
    is shown above its panel (position=7), as `run --events` says."""
    while (said := live.event("panel at")) is not None:
        x, y = (int(n) for n in said.split()[-1].split(","))
        if y > 0:
            return x, y
    return None


def place_and_save(display, panelhost, gauges, sample, work):
    """Place mode under a real pointer: a corner dragged in many motion
    events resizes by the pointer's travel, a drag moves, the arrow keys
    nudge, and a hand edit of the file made while the edits wait is kept
    however often S is pressed; the file as it was is kept beside it."""
    folder = work / "placing"
    shutil.copytree(sample, folder)
    shutil.copytree(gauges, folder / "Gauges")
    cfg = folder / "panel.cfg"
    before = cfg.read_bytes()
    args = [str(cfg), "--window", "0", "--gauges", str(folder / "Gauges")]
    panel = panelhost.drawn("panel", *args, "--scale", "2")
    title = "panelhost run: panel.cfg"
    live = panelhost.start(display, *args)
    window = live.window(title, failures)
    at = window and live.shows(title, panel)
    if not check(at, "the panel to place gauges in is not shown"):
        window and display.keys(window, "Escape")
        return live.ended()
    check(live.event(f"title {title}") is not None, "the window's title was not said")
    display.keys(window, "e")
    at = placed_at(live)
    if not check(at, "place mode did not say where the panel lies among the file's windows"):
        display.keys(window, "Escape")
        return live.ended()
    # One unit a panel pixel, two view pixels each. The tape's bottom-right
    # corner, 95,80, by 30 view pixels in ten motions: 15 units wider.
    x, y = at[0] + 2 * 95, at[1] + 2 * 80
    display.pointer(window, f"{x},{y}", "mousedown 1",
                    *[f"{x + 3 * step},{y}" for step in range(1, 11)], "mouseup 1")
    # The button, from 30,45 of the panel by 10,7 units; then nudged 2,1.
    x, y = at[0] + 2 * 30, at[1] + 2 * 45
    display.pointer(window, f"{x},{y}", "mousedown 1", f"{x + 10},{y + 6}", f"{x + 20},{y + 14}",
                    "mouseup 1")
    display.keys(window, "Right", "Right", "Down")
    # The title marks the unsaved edits; Esc deselects, then only warns:
    # the run goes on to save them.
    check(live.event(f"title *{title}") is not None, "the title does not mark unsaved edits")
    display.keys(window, "Escape", "Escape", "Escape")
    hand = before + b"// a hand edit, made while the moves wait\r\n"
    cfg.write_bytes(hand)
    display.keys(window, "s", "s", "s")
    expected = (hand.replace(b"gauge00=holdlamp!Tarvo Fly Holding, 20, 38",
                             b"gauge00=holdlamp!Tarvo Fly Holding, 32, 46")
                .replace(b"gauge01=climbtape!climbtape, 90, 20",
                         b"gauge01=climbtape!climbtape, 90, 20, 20, 60"))
    check(wait_for_save(live, cfg, expected),
          f"placing and saving did not give the edits and the hand edit:\n{cfg.read_bytes()!r}")
    check(live.event(f"title {title}") is not None, "the title still marks edits once saved")
    backup = folder / "panel.cfg.bak"
    check(backup.exists() and backup.read_bytes() == before, "no backup of the old panel.cfg")
    # Tab: the file's next window, in the same run and window.
    display.keys(window, "Tab")
    check(live.event("title panelhost run: panel.cfg window 1") is not None,
          "Tab did not show the panel.cfg's next window")
    display.keys(window, "Escape")
    code, err = live.ended()
    check(code == 0, f"run panel.cfg after placing: exit {code}\n{err}")


def watch_keeps_the_view(display, panelhost, gauges, sample, work):
    """A --watch reload (here a module rebuilt) keeps the zoom, place mode
    and the undo history; the view's own save reloads nothing."""
    folder = work / "watch-placing"
    shutil.copytree(sample, folder)
    shutil.copytree(gauges, folder / "Gauges")
    cfg = folder / "panel.cfg"
    before = cfg.read_bytes()
    args = [str(cfg), "--window", "0", "--gauges", str(folder / "Gauges")]
    panel = panelhost.drawn("panel", *args, "--scale", "2")
    zoomed = panelhost.drawn("panel", *args, "--scale", "3")
    title = "panelhost run: panel.cfg window 0 (watching)"
    live = panelhost.start(display, *args, "--watch")
    window = live.window(title, failures)
    at = window and live.shows(title, panel)
    if not check(at, "no window for run panel.cfg --watch to place gauges in"):
        return live.ended()
    display.keys(window, "e")
    at = placed_at(live)
    if not check(at, "place mode did not say where the panel lies among the file's windows"):
        display.keys(window, "Escape")
        return live.ended()
    display.click(window, at[0] + 2 * 30, at[1] + 2 * 45)  # selects the button
    display.keys(window, "Right", "plus", "s")
    nudged = before.replace(b"Holding, 20, 38", b"Holding, 21, 38")
    check(wait_for_save(live, cfg, nudged), f"the nudge was not saved:\n{cfg.read_bytes()!r}")
    nudged_zoomed = panelhost.drawn("panel", *args, "--scale", "3")
    module = folder / "Gauges" / "climbtape.gau"
    module.write_bytes(module.read_bytes())  # rebuilt, the same bytes
    check(live.event("reloading"), "the window does not follow the rebuilt module")
    title = "panel.cfg window 0 (watching; reload 1)"
    window = live.window(title, failures)
    if not window:
        return live.ended()
    # Its first picture, at the zoom kept: keys sent before it may be lost.
    check(live.shows(title, nudged_zoomed), "the reload's window does not show the panel at 3x")
    check("reloading" not in live.unmatched, "the view's own save reloaded the window")
    display.keys(window, "u", "s")  # in place mode still: the nudge undone
    check(wait_for_save(live, cfg, before), f"undo after the reload did not undo the nudge:\n"
                                            f"{cfg.read_bytes()!r}")
    check(live.shows(title, zoomed), "the reload's window does not show the undone panel at 3x")
    display.keys(window, "Escape", "Escape")
    code, err = live.ended()
    check(code == 0, f"run --watch after placing: exit {code}\n{err}")


def large_panel(display, panelhost, launcher, gauges, work):
    """A panel larger than the screen (2400 x 1500 on 1600 x 1200) opens in
    a window that fits the real screen, the status strip inside it too,
    after a command without a display has started the launcher's kept Wine
    server (whose desktop then has no screen of its own)."""
    folder = work / "large"
    (folder / "Gauges").mkdir(parents=True)
    shutil.copy(gauges / "holdlamp.gau", folder / "Gauges")
    row = bytes([90, 120, 150]) * 2400
    x11_screen.write_png(x11_screen.Picture(2400, 1500, [row] * 1500), folder / "big.png")
    (folder / "panel.cfg").write_bytes(b"[Window00]\r\nfile=big.png\r\n"
                                       b"gauge00=holdlamp!Tarvo Fly Holding, 10, 10\r\n")
    # The launcher's prefix, a copy of the display's made ready: its kept
    # server is its own, started below by a command without a display.
    prefix = work / "launcher-prefix"
    shutil.copytree(display.env["WINEPREFIX"], prefix, symlinks=True)
    env = dict(display.env, PANELHOST_WINEPREFIX=str(prefix))
    headless = {k: v for k, v in env.items() if k != "DISPLAY"}
    done = subprocess.run([launcher, "check", str(gauges / "holdlamp.gau")], env=headless,
                          capture_output=True, text=True, timeout=LIMIT)
    check(done.returncode == 0, f"check through the launcher: exit {done.returncode}\n{done.stderr}")
    # A frame a second: the test looks at the window, not at its frames.
    title = "panelhost run: panel.cfg"
    live = LiveRun(display, [launcher, "run", str(folder / "panel.cfg"), "--window", "0",
                             "--gauges", str(folder / "Gauges"), "--rate", "1"], env=env)
    window = live.window(title, failures)
    if window:
        info = display.tool("xwininfo", "-id", window).stdout.decode()
        field = lambda name: int(info.split(name + ":")[1].split()[0])  # noqa: E731
        x, y = field("Absolute upper-left X"), field("Absolute upper-left Y")
        width, height = field("Width"), field("Height")
        check(x >= 0 and y >= 0 and x + width <= 1600 and y + height <= 1200 and width > 1024,
              f"the large panel's window is {width} x {height} at {x},{y}, not fitted to the "
              "1600 x 1200 screen (a 1024 x 768 one: the headless server's)")
    # SIGTERM to the launcher: the window's worker ended, one line, 130.
    live.process.send_signal(signal.SIGTERM)
    code, err = live.ended()
    said = [line for line in err.replace("\r", "").splitlines() if ": warning: " not in line]
    check(code == 130 and said == ["panelhost: interrupted; nothing changed"],
          f"run through the launcher, SIGTERM: exit {code}\n{err}")
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=str(prefix)), timeout=LIMIT)


def interrupted(display, panelhost, gauges, work):
    """Ctrl+C (SIGINT) to run's own process ends its window's worker: one
    line, exit 130, no module copy left behind."""
    temp = (pathlib.Path(display.env["WINEPREFIX"]) / "drive_c" / "users" /
            pwd.getpwuid(os.getuid()).pw_name / "Temp")
    copies = lambda: list(temp.glob("panelhost-[0-9]*-[0-9]*"))  # noqa: E731
    live = panelhost.start(display, str(gauges / "holdlamp.gau"))
    window = live.window("panelhost run: holdlamp.gau", failures)
    check(window and copies(), "no module copy for run holdlamp.gau")
    live.process.send_signal(signal.SIGINT)
    code, err = live.ended()
    check(code == 130 and err.replace("\r", "") == "panelhost: interrupted; nothing changed\n",
          f"run, SIGINT: exit {code}\n{err}")
    check(not copies(), f"run, SIGINT: copies left: {copies()}")


def panel_with_a_dying_line(display, panelhost, gauges, sample, dying, work):
    """A gauge line whose gauge ends the worker is that line's failure: the
    window shows the panel as `panel` draws it, the line a placeholder."""
    folder = work / "dying-panel"
    shutil.copytree(sample, folder)
    shutil.copytree(gauges, folder / "Gauges")
    shutil.copy(dying, folder / "Gauges" / "dying.gau")
    cfg = folder / "panel.cfg"
    text = cfg.read_bytes().replace(b"gauge02=viewtoggle!QX-Window-Switch-41-v1s, 140, 36\r\n",
                                    b"gauge02=viewtoggle!QX-Window-Switch-41-v1s, 140, 36\r\n"
                                    b"gauge03=dying!broken, 170, 10\r\n")
    cfg.write_bytes(text)
    args = [str(cfg), "--window", "0", "--gauges", str(folder / "Gauges")]
    done = panelhost.run("panel", *args, "--scale", "2", "--out", str(work / "dying.png"))
    check(done.returncode == 1 and "panel.cfg:24: dying!broken: a fault on thread " in done.stderr,
          f"panel with a dying line: exit {done.returncode}\n{done.stderr}")
    panel = x11_screen.read_png(work / "dying.png")
    title = "panelhost run: panel.cfg"
    live = panelhost.start(display, *args)
    # The first worker's window may be the one that dies with the line: the
    # window is looked for again until it shows the panel.
    check(live.shows(title, panel), "the live panel with a dying line is not what panel draws")
    window = display.window(title)
    if window:
        display.keys(window, "Escape")
    code, err = live.ended()
    check(code == 1 and "panel.cfg:24: dying!broken: a fault on thread " in err,
          f"run panel.cfg with a dying line closed: exit {code}\n{err}")


def watch(display, panelhost, gauges, dying, work):
    live_gau = work / "live.gau"
    shutil.copy(gauges / "holdlamp.gau", live_gau)
    absent = panelhost.drawn("render", str(gauges / "holdlamp.gau"), "--scale", "8")
    possible = panelhost.drawn("render", str(gauges / "holdlamp.gau"), "--scale", "8", "--named",
                               f"{STATUS}=1", "--named", f"{POSSIBLE}=1", "--named", f"{TOGGLE}=0")
    tape_500 = panelhost.drawn("render", str(gauges / "climbtape.gau"), "--scale", "8",
                               "--vertical-speed", "500")

    def replace(content):
        staged = work / "staged.gau"
        staged.write_bytes(content)
        os.replace(staged, live_gau)
        return live.event("reloading")

    title = "panelhost run: live.gau (watching)"
    live = panelhost.start(display, str(live_gau), "--watch")
    window = live.window(title, failures)
    if not window:
        return live.ended()
    # Keys reach a window that has drawn its first frame, not one still opening.
    check(live.shows(title, absent), "run --watch does not show the button")
    display.keys(window, "a", *(["Up"] * 5))  # holding possible, vertical speed 500
    check(live.shows(title, possible), "run --watch: A does not make a holding possible")
    steps = [((gauges / "climbtape.gau").read_bytes(), "reload 1", tape_500,
              "after the reload the tape does not show the world's 500"),
             (b"not a module at all", "reload 2", None,
              "a module that fails its check closes the window instead of showing the fault"),
             ((gauges / "holdlamp.gau").read_bytes(), "reload 3", possible,
              "the add-on's state is not kept through the reloads"),
             (dying.read_bytes(), "the worker died", None, "a worker's death ends run --watch"),
             # Reload 4 was the dying module's.
             ((gauges / "holdlamp.gau").read_bytes(), "reload 5", possible,
              "run --watch does not come back after a death")]
    for content, state, picture, fault in steps:
        title = f"live.gau (watching; {state})"
        window = check(replace(content), f"{fault}: no reload") and live.window(title, failures)
        if not check(window and live.process.poll() is None, fault):
            break  # the steps after it wait on this one
        if picture:
            check(live.shows(title, picture), fault)
    if window:
        display.keys(window, "Escape")
    code, err = live.ended()
    check(code == 0, f"run --watch closed: exit {code}\n{err}")


def watch_faults(display, panelhost, gauges, work):
    """A module that cannot be loaded at a reload is said on stderr as well
    as in the window, which stays; closing it exits with the fault's code."""
    faulty = work / "faulty.gau"
    module = (gauges / "holdlamp.gau").read_bytes()
    faulty.write_bytes(module)
    live = panelhost.start(display, str(faulty), "--watch")
    window = live.window("panelhost run: faulty.gau (watching)", failures)
    if not window:
        return live.ended()
    cases = [("truncated", lambda: faulty.write_bytes(module[:3000]),
              "runs past the end of the file"),
             ("deleted", lambda: faulty.unlink(), "cannot open the file"),
             ("a folder", lambda: faulty.mkdir(), "a folder, not a gauge module"),
             ("a pipe", lambda: (faulty.rmdir(), os.mkfifo(faulty)), "not a regular file"),
             ("empty", lambda: (faulty.unlink(), faulty.write_bytes(b"")), "not a Windows PE file")]
    for reload, (what, change, _) in enumerate(cases, 1):
        change()
        window = (check(live.event("reloading"), f"run --watch on a module {what}: no reload") and
                  live.window(f"faulty.gau (watching; reload {reload})", failures))
        if not check(window and live.process.poll() is None,
                     f"run --watch on a module {what}: no window; the run said {live.said[-5:]}"):
            live.process.kill()
            return live.ended()
    # The window has drawn the fault: it takes the key.
    if window:
        display.keys(window, "Escape")
    code, err = live.ended()
    lines = err.splitlines()
    check(code == 2 and len(lines) == len(cases) and
          all(said in line for line, (_, _, said) in zip(lines, cases)),
          f"run --watch on faulty modules: exit {code}, stderr:\n{err}")


def bad_input(display, panelhost, gauges, sample):
    cases = [
        (["run", "absent.gau"], 2, "absent.gau"),
        (["run", str(sample / "panel.cfg"), "--window", "7", "--gauges", str(gauges)], 2,
         "window 7"),
        (["run", str(gauges / "holdlamp.gau"), "--window", "0"], 2, "are for a panel.cfg"),
        (["run", str(gauges / "holdlamp.gau"), "--rate", "0"], 2, "--rate"),
    ]
    for args, code, message in cases:
        done = panelhost.run(*args)
        check(done.returncode == code and message in done.stderr and
              done.stderr.count("\n") == 1,
              f"{args}: exit {done.returncode}, expected {code} and '{message}':\n{done.stderr}")


def examples(display, panelhost, exe, readme, dist, sample, work):
    """The run commands of the README and of run --help, each for a few frames."""
    root = work / "root"
    (root / "build" / "release").mkdir(parents=True)
    os.symlink(dist, root / "dist")
    os.symlink(sample, root / "build" / "release" / "sample")
    commands = [shlex.split(c)[1:] for c in readme_commands(readme.read_text())]
    runs = [(root, c) for c in commands if c[0] == "run"]
    check(runs, "README.md shows no run command")
    help_dir = work / "help"
    (help_dir / "Gauges").mkdir(parents=True)
    for gau in (dist / "Gauges").glob("*.gau"):
        shutil.copy(gau, help_dir)
        shutil.copy(gau, help_dir / "Gauges")
    for f in sample.iterdir():
        shutil.copy(f, help_dir)
    text = panelhost.run("run", "--help").stdout
    shown = [shlex.split(l.strip())[1:] for l in text.split("Example:")[-1].splitlines()
             if l.startswith("  panelhost ")]
    check(len(shown) >= 3, f"run --help shows {len(shown)} examples")
    runs += [(help_dir, c) for c in shown]
    for folder, args in runs:
        done = subprocess.run([panelhost.wine, exe, *args, "--frames", "5"], env=display.env,
                              cwd=folder, capture_output=True, text=True, timeout=LIMIT)
        check(done.returncode == 0 and done.stderr == "",
              f"{' '.join(args)}: exit {done.returncode}\n{done.stderr}")


def main():
    wine, exe, dist, sample, readme, dying, work = sys.argv[1:8]
    chosen = sys.argv[8:]
    dying = pathlib.Path(dying)
    exe = str(pathlib.Path(exe).resolve())
    dist, sample = pathlib.Path(dist).resolve(), pathlib.Path(sample).resolve()
    work = pathlib.Path(work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    gauges = dist / "Gauges"
    parts = {"hold_button": (hold_button, (gauges,)), "tape": (tape, (gauges,)),
             "panel_and_switch": (panel_and_switch, (gauges, sample)),
             "place_and_save": (place_and_save, (gauges, sample, work)),
             "watch_keeps_the_view": (watch_keeps_the_view, (gauges, sample, work)),
             "large_panel": (large_panel, (str(dist / "panelhost"), gauges, work)),
             "interrupted": (interrupted, (gauges, work)),
             "panel_with_a_dying_line": (panel_with_a_dying_line, (gauges, sample, dying, work)),
             "watch": (watch, (gauges, dying, work)),
             "watch_faults": (watch_faults, (gauges, work)),
             "bad_input": (bad_input, (gauges, sample)),
             "examples": (examples, (exe, pathlib.Path(readme), dist, sample, work))}
    unknown = [name for name in chosen if name not in parts]
    if unknown:
        sys.exit(f"run_test.py: no part named {', '.join(unknown)}; the parts: {', '.join(parts)}")
    display = Display(work.with_name(work.name + "-wineprefix"))
    try:
        panelhost = Panelhost(wine, exe, work, display.env)
        display.warm_up(wine, exe, str(gauges / "climbtape.gau"))
        for name in chosen or parts:
            part, args = parts[name]
            started = time.time()
            part(display, panelhost, *args)
            print(f"{name}: {time.time() - started:.1f} s")
    finally:
        server_state = display.server_state()
        display.close()
    if failures:
        print(server_state, file=sys.stderr)
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
