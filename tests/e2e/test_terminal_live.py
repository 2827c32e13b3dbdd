"""Programs on a terminal (a pseudo-terminal that the test holds), beside plain python3 on the
saved files: the terminal modes a program is given and leaves when a supervised run restarts it."""
import fcntl
import os
import select
import signal
import subprocess
import termios
import threading
import time

import pytest

from conftest import PYTHON, TIMEOUT, environment


class TerminalProgram:
    """One run of `words` on a new pseudo-terminal, its controlling terminal, in a session of its
    own; all it writes is read as it comes."""

    def __init__(self, project, words, env=None):
        self.master, self.terminal = os.openpty()
        self.given = termios.tcgetattr(self.terminal)
        self.output = b""
        self.changed = threading.Condition()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            [PYTHON, *words], cwd=project.root,
            env=environment(project.home, {"TERM": "xterm", **(env or {})}),
            stdin=self.terminal, stdout=self.terminal, stderr=self.terminal,
            preexec_fn=take_terminal)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        project.programs.append(self)

    def read(self):
        # The test holds the terminal open, so its end of the output never ends: the reader
        # stops once the program has ended and nothing more is there to read.
        while True:
            ended = self.proc.poll() is not None
            data = b""
            if select.select([self.master], [], [], 0.1)[0]:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    pass
            elif not ended:
                continue
            with self.changed:
                self.output += data
                self.changed.notify_all()
            if not data:
                return

    def wait_for(self, text, *, after=0):
        """The offset in the output just past the first `text` from `after` on."""
        wanted = text.encode()
        deadline = time.monotonic() + TIMEOUT
        with self.changed:
            while (found := self.output.find(wanted, after)) < 0:
                if time.monotonic() > deadline or not self.reader.is_alive():
                    pytest.fail(f"waited for {text!r}; the output:\n{self.output[-3000:]!r}")
                self.changed.wait(0.1)
            return found + len(wanted)

    def modes(self):
        """The terminal's local modes now, as its echo and canonical input."""
        flags = termios.tcgetattr(self.terminal)[3]
        return bool(flags & termios.ECHO), bool(flags & termios.ICANON)

    def finish(self):
        code = self.proc.wait(TIMEOUT)
        self.reader.join(TIMEOUT)
        return code

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(TIMEOUT)
        for fd in (self.terminal, self.master):
            try:
                os.close(fd)
            except OSError:
                pass


# The program reports the modes it starts with, then puts the terminal in its own mode, which
# its `finally` block gives back when Ctrl-C ends it (a full reload runs no `finally` block).
MODAL = """\
import termios, time, tty
import mod

flags = termios.tcgetattr(0)[3]
print("given", "echo" if flags & termios.ECHO else "noecho",
      "canonical" if flags & termios.ICANON else "raw", end="\\r\\n", flush=True)
saved = termios.tcgetattr(0)
{enter}
try:
    while True:
        print("value", mod.value(), end="\\r\\n", flush=True)
        time.sleep(0.05)
except KeyboardInterrupt:
    pass
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
"""

MOD = "def value():\n    return {value}\n\ndef gone():\n    pass\n"


@pytest.mark.parametrize("enter", [
    "tty.setraw(0)",
    "tty.setcbreak(0)",
    "import curses; curses.initscr(); curses.noecho(); curses.cbreak()",
], ids=["raw", "cbreak", "curses"])
def test_a_restarted_program_is_given_the_terminal_as_python_gives_it(project, enter):
    # The supervisor started the next child on the terminal as the ended one had left it: raw or
    # without echo, so that the new program's own restore at its end left the terminal so, and
    # what the user typed next was not shown.
    project.file("app.py", MODAL.format(enter=enter))
    project.file("mod.py", MOD.format(value=3))
    plain = TerminalProgram(project, ["app.py"])
    plain.wait_for("value 3")
    os.killpg(plain.proc.pid, signal.SIGINT)
    assert plain.finish() == 0
    assert b"given echo canonical" in plain.output
    assert termios.tcgetattr(plain.terminal) == plain.given

    project.file("mod.py", MOD.format(value=1))
    engine = TerminalProgram(project, ["-m", "tolvane", "run", "app.py"],
                             env={"ZT_FULLRELOADONDESYNC": "True"})
    seen = engine.wait_for("value 1")
    for attempt in range(2):
        # A save made while the watcher was still starting may go unseen: saved again once.
        project.file("mod.py", MOD.format(value=2))
        try:
            seen = engine.wait_for("value 2", after=seen)
            break
        except pytest.fail.Exception:
            if attempt:
                raise
    assert engine.modes() == (False, False)
    project.file("mod.py", MOD.format(value=3).replace("def gone():\n    pass\n", ""))
    seen = engine.wait_for("given", after=seen)
    given = engine.output[seen:engine.wait_for("\n", after=seen)].strip()
    assert given == b"echo canonical", engine.output[-2000:]
    engine.wait_for("value 3", after=seen)
    os.killpg(engine.proc.pid, signal.SIGINT)
    assert engine.finish() == 0
    assert termios.tcgetattr(engine.terminal) == engine.given
