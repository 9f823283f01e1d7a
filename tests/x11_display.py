"""An X server of its own for Wine's windows: Xvfb on a display number of
its own, a Wine prefix of its own, and what the screen shows."""

import os
import pathlib
import re
import subprocess

import x11_screen


class Display:
    """Xvfb on a display number of its own, and a Wine prefix of its own:
    Wine's desktop process keeps the display it started on for as long as its
    wineserver runs, so the test run's shared one cannot be used."""

    def __init__(self, prefix):
        read, write = os.pipe()
        self.log = open(prefix.parent / "xvfb.log", "w")
        # Room for the tape at its default 8x above the status strip: on a
        # smaller screen run would choose a smaller zoom to fit.
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write)
        # Xvfb writes the number and its newline in two writes, and ends with
        # "Cannot write display number" if the pipe is closed between them.
        number = b""
        while not number.endswith(b"\n"):
            part = os.read(read, 16)
            if not part:
                break
            number += part
        number = number.decode().strip()
        os.close(read)
        self.env = dict(os.environ, DISPLAY=":" + number, WINEPREFIX=str(prefix))
        self.tool("wineserver", "-k")
        quiet = dict(env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        if not (prefix / "system.reg").exists():
            # A new prefix is made under a server of its own that then ends:
            # booted under the lasting one, it keeps a second service manager,
            # which makes each start of Wine's desktop wait seconds for RpcSs.
            subprocess.run(["wine", "wineboot", "--init"], **quiet, timeout=300)
            subprocess.run(["wineserver", "-w"], **quiet, timeout=300)
        # One wineserver for the whole run, as the test run's own: each
        # program would otherwise start one, and Wine's desktop with it.
        self.wineserver = subprocess.Popen(["wineserver", "-p", "-f"], **quiet)
        # Wine's own background processes, started before any program whose
        # output pipes they would otherwise hold.
        subprocess.run(["wine", "wineboot"], **quiet, timeout=300)

    def warm_up(self, wine, exe, gauge):
        """Wine's desktop process for this display starts with the first
        window and keeps the pipes of whoever opened it: a window of no one's
        output opens it."""
        subprocess.run([wine, exe, "run", gauge, "--frames", "1"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def tool(self, *args, timeout=20):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=timeout)

    def window_picture(self, window):
        """What the X window shows now, or None when it has gone."""
        return self.picture("-id", window)

    def picture(self, *which):
        done = self.tool("xwd", "-silent", *which)
        if done.returncode != 0 or len(done.stdout) < 100:
            return None
        return x11_screen.read_xwd(done.stdout)

    def server_state(self):
        """What became of Xvfb, when it has ended."""
        if self.server.poll() is None:
            return ""
        self.log.flush()
        log = pathlib.Path(self.log.name).read_text(errors="replace")[-2000:]
        return f"\nXvfb ended with exit {self.server.returncode}:\n{log}"

    def window(self, title):
        """The X window whose name holds `title` now, or None."""
        found = self.tool("xdotool", "search", "--name", re.escape(title)).stdout.split()
        return found[0].decode() if found else None

    def titles(self):
        """The names of the display's windows, for a message that none fits."""
        found = self.tool("xdotool", "search", "--name", ".").stdout.split()
        names = [self.tool("xdotool", "getwindowname", w).stdout.decode(errors="replace").strip()
                 for w in found]
        return sorted(set(n for n in names if n))

    def keys(self, window, *keys):
        self.tool("xdotool", "windowfocus", "--sync", window)
        self.tool("xdotool", "key", "--delay", "40", *keys)

    def pointer(self, window, *steps):
        """xdotool's mouse steps, each position ("x,y") in the window's
        pixels. X hands Wine the motion before the press that follows it."""
        args = []
        for step in steps:
            if "," in step:
                x, y = step.split(",")
                args += ["mousemove", "--window", window, x, y]
            else:
                args += step.split()
        self.tool("xdotool", *args)

    def click(self, window, x, y):
        self.pointer(window, f"{x},{y}", "click 1")

    def close(self):
        self.tool("wineserver", "-k")
        self.wineserver.wait(timeout=10)
        self.server.terminate()
        self.server.wait(timeout=10)
