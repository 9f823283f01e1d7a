"""An X server of its own for Wine's windows: Xvfb on a display number of
its own, a Wine prefix of its own, and what the screen shows."""

import os
import pathlib
import re
import subprocess
import time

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
        prefix.mkdir(parents=True, exist_ok=True)
        # One wineserver for the whole run, as the test run's own: each
        # program would otherwise start one, and Wine's desktop with it.
        self.wineserver = subprocess.Popen(["wineserver", "-p", "-f"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Wine's own background processes, started before any program whose
        # output pipes they would otherwise hold.
        subprocess.run(["wine", "wineboot", "--init"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def warm_up(self, wine, exe, gauge):
        """Wine's desktop process for this display starts with the first
        window and keeps the pipes of whoever opened it: a window of no one's
        output opens it."""
        subprocess.run([wine, exe, "run", gauge, "--frames", "1"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def tool(self, *args, timeout=20):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=timeout)

    def screenshot(self):
        # xwd ends with an X error when a window goes while it reads the
        # screen (a worker started again, a window closing): it is read again.
        for attempt in range(5):
            done = self.tool("xwd", "-root", "-silent")
            if done.returncode == 0 and len(done.stdout) >= 100:
                return x11_screen.read_xwd(done.stdout)
            time.sleep(0.1)
        raise RuntimeError(f"xwd: exit {done.returncode}: {done.stderr.decode(errors='replace')}"
                           f"{self.server_state()}")

    def server_state(self):
        """What became of Xvfb, when it has ended."""
        if self.server.poll() is None:
            return ""
        self.log.flush()
        log = pathlib.Path(self.log.name).read_text(errors="replace")[-2000:]
        return f"\nXvfb ended with exit {self.server.returncode}:\n{log}"

    def window(self, title, timeout=30):
        """The X window whose name holds `title`, waited for."""
        end = time.time() + timeout
        while time.time() < end:
            found = self.tool("xdotool", "search", "--name", re.escape(title)).stdout.split()
            if found:
                return found[0].decode()
            time.sleep(0.2)
        return None

    def shows(self, picture, timeout=10):
        """Where the screen shows `picture`, waited for; None if it never does."""
        end = time.time() + timeout
        while True:
            at = x11_screen.find(self.screenshot(), picture)
            if at or time.time() > end:
                return at
            time.sleep(0.2)

    def hides(self, picture, timeout=10):
        """Whether the screen stops showing `picture` within the time."""
        end = time.time() + timeout
        while x11_screen.find(self.screenshot(), picture):
            if time.time() > end:
                return False
            time.sleep(0.2)
        return True

    def keys(self, window, *keys):
        self.tool("xdotool", "windowfocus", "--sync", window)
        self.tool("xdotool", "key", "--delay", "40", *keys)

    def click(self, x, y):
        self.tool("xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", "1")

    def close(self):
        self.tool("wineserver", "-k")
        self.wineserver.wait(timeout=10)
        self.server.terminate()
        self.server.wait(timeout=10)
