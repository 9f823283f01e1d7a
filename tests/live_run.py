"""panelhost run with --events under an X server of its own, waited on by
what it says: a line for each new picture its window shows, each save and
each reload. A wait ends on its event, or after a limit generous enough for
a machine under heavy load, saying what it waited for."""

import queue
import subprocess
import threading
import time

import x11_screen

# The longest any one wait takes before it counts as a failure.
LIMIT = 120


class LiveRun:
    def __init__(self, display, command, cwd=None, env=None):
        self.display = display
        self.process = subprocess.Popen([*command, "--events"], env=env or display.env, cwd=cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        self.said, self.err = [], []  # every line; stderr
        self.unmatched = []  # lines no wait has taken yet
        threading.Thread(target=self._read, args=(self.process.stdout, self.events),
                         daemon=True).start()
        self.err_reader = threading.Thread(target=self._collect, args=(self.process.stderr,),
                                           daemon=True)
        self.err_reader.start()

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.put(line.rstrip("\r\n"))
        into.put(None)  # the process closed its output

    def _collect(self, stream):
        for line in stream:
            self.err.append(line)

    def event(self, starting, timeout=LIMIT):
        """The first line not taken yet that starts with `starting`, or None:
        the run ended, or the limit passed."""
        matching = [i for i, line in enumerate(self.unmatched) if line.startswith(starting)]
        if matching:
            # Of pictures only the latest counts; each save or reload is its own.
            taken = matching if starting == "drawn" else matching[:1]
            line = self.unmatched[taken[-1]]
            self.unmatched = [l for i, l in enumerate(self.unmatched) if i not in taken]
            return line
        end = time.monotonic() + timeout
        while True:
            try:
                line = self.events.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                self.events.put(None)  # said again to any later wait
                return None
            self.said.append(line)
            if line.startswith(starting):
                return line
            self.unmatched.append(line)

    def window(self, title, failures, timeout=LIMIT):
        """The window of that title, once it has drawn its first picture."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            found = self.display.window(title)
            if found:
                return found
            if self.event("drawn", end - time.monotonic()) is None:
                break
        if self.process.poll() is not None:
            self.err_reader.join(timeout=30)
            failures.append(f"the run ended (exit {self.process.returncode}) before a window "
                            f"named '{title}' drew: {''.join(self.err)}")
        else:
            failures.append(f"waited {timeout} s for a window named '{title}' to draw; the "
                            f"run said {self.said[-5:]}; the display's windows: "
                            f"{self.display.titles()}")
        return None

    def shows(self, title, picture, timeout=LIMIT):
        """Where the window of that title shows `picture`, in its own pixels,
        waited for picture by picture; None if it never does."""
        end = time.monotonic() + timeout
        while True:
            window = self.display.window(title)
            shot = window and self.display.window_picture(window)
            at = shot and x11_screen.find(shot, picture)
            if at or time.monotonic() > end:
                return at
            # The next picture, or a moment: X may show a picture a little
            # after Wine has painted it.
            self.event("drawn", min(0.5, max(0.0, end - time.monotonic())))

    def hides(self, title, picture, timeout=LIMIT):
        """Whether the window comes to show `picture` nowhere."""
        end = time.monotonic() + timeout
        while True:
            window = self.display.window(title)
            shot = window and self.display.window_picture(window)
            if shot and not x11_screen.find(shot, picture):
                return True
            if time.monotonic() > end:
                return False
            self.event("drawn", min(0.5, max(0.0, end - time.monotonic())))

    def ended(self, timeout=LIMIT):
        """(exit code, stderr) once the run ends; None as the code if it had
        to be killed."""
        try:
            self.process.wait(timeout=timeout)
            code = self.process.returncode
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            code = None
        self.err_reader.join(timeout=30)
        return code, "".join(self.err)
