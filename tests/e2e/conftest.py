"""End-to-end harness: real programs started as a user starts them, `python3 -m tolvane run ...`,
in temporary projects whose files the tests edit while the program runs.

Each program runs in its own session (so a Ctrl-C reaches its whole process group, the
supervisor and its child alike), with HOME a temporary folder, ZT_PRINTLOGO and ZT_VERBOSE off,
and without PYTHONUNBUFFERED and PYTHONSAFEPATH: it sees what it would see under plain python3.
Every wait has a timeout; output is read by threads as it comes.
"""
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

BUILD = pathlib.Path(os.environ.get("TOLVANE_BUILD",
                                    pathlib.Path(__file__).parents[2] / "build")).resolve()
PYTHON = os.environ.get("TOLVANE_PYTHON", sys.executable)
TIMEOUT = float(os.environ.get("TOLVANE_E2E_TIMEOUT", "30"))


def environment(home, extra=None):
    env = dict(os.environ)
    for name in ("PYTHONUNBUFFERED", "PYTHONSAFEPATH", "ZT_RUN", "ZT_FULLRELOADONDESYNC"):
        env.pop(name, None)
    env.update(PYTHONPATH=str(BUILD / "python"), HOME=str(home), ZT_PRINTLOGO="False",
               ZT_VERBOSE="False")
    env.update(extra or {})
    return env


def write(path, text):
    """Writes a source file as an editor saves it in place."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text))
    return path


class Program:
    """One run of `python3 -m tolvane run <words>` (or of plain python3, with `plain=True`;
    `command` gives other words in place of either, such as an installed console script);
    `popen` adds arguments of subprocess.Popen (a user to run as, a preexec_fn)."""

    def __init__(self, project, words, *, env=None, stdin=None, plain=False, command=None,
                 popen=None):
        self.project = project
        if command is None:
            command = [PYTHON] if plain else [PYTHON, "-m", "tolvane", "run"]
        command = [*command, *words]
        self.proc = subprocess.Popen(
            command, cwd=project.root, env=environment(project.home, env),
            stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
            **(popen or {}))
        self.lines = []
        self.err = []
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self.read, args=(s, out), daemon=True)
                        for s, out in ((self.proc.stdout, self.lines),
                                       (self.proc.stderr, self.err))]
        for reader in self.readers:
            reader.start()
        if stdin is not None:
            self.proc.stdin.write(stdin.encode())
            self.proc.stdin.close()

    def read(self, stream, out):
        for raw in iter(stream.readline, b""):
            with self.changed:
                out.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    @property
    def own_lines(self):
        """The program's stdout lines: the engine writes nothing of its own there."""
        return list(self.lines)

    @property
    def stderr(self):
        return "\n".join(self.err)

    def describe(self):
        return (f"exit code {self.proc.poll()}\n--- stdout (last lines)\n" +
                "\n".join(self.lines[-15:]) + "\n--- stderr\n" + self.stderr[-4000:])

    def until(self, ready, what, timeout):
        """Waits until `ready()` gives a value that is not None and returns it; fails when the
        program ends or the time is up first."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = ready()
                if found is not None:
                    return found
                ended = self.proc.poll() is not None and not any(r.is_alive()
                                                                  for r in self.readers)
                left = deadline - time.monotonic()
                if ended or left <= 0:
                    pytest.fail(f"waited for {what}: " +
                                ("the program ended" if ended else "timed out") + "\n" +
                                self.describe())
                self.changed.wait(min(left, 0.1))

    def wait_for(self, wanted, *, after=0, timeout=TIMEOUT):
        """Index of the first stdout line from `after` on that equals `wanted` (or satisfies it,
        when callable)."""
        test = wanted if callable(wanted) else (lambda line: line == wanted)
        return self.until(
            lambda: next((i for i in range(after, len(self.lines)) if test(self.lines[i])),
                         None), repr(wanted), timeout)

    def wait_for_error(self, text, *, timeout=TIMEOUT):
        """Waits until standard error holds `text`."""
        return self.until(lambda: True if text in self.stderr else None,
                          f"{text!r} on stderr", timeout)

    def save_until(self, path, text, wanted, *, timeout=TIMEOUT):
        """Saves `path` and waits for the program to show `wanted`. A save made while the
        watcher was still starting may go unseen: it is saved again once, as a user would."""
        start = len(self.lines)
        write(path, text)
        try:
            return self.wait_for(wanted, after=start, timeout=min(5, timeout))
        except pytest.fail.Exception:
            if self.proc.poll() is not None:
                raise
        write(path, text)
        return self.wait_for(wanted, after=start, timeout=timeout)

    def interrupt(self):
        """Ctrl-C at a terminal: SIGINT to the program's whole process group."""
        os.killpg(self.proc.pid, signal.SIGINT)

    def finish(self, timeout=TIMEOUT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pytest.fail("the program did not end\n" + self.describe())
        for reader in self.readers:
            reader.join(timeout)
        return code

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait(TIMEOUT)
        for reader in self.readers:
            reader.join(TIMEOUT)


class Project:
    def __init__(self, root, home):
        self.root, self.home = root, home
        self.programs = []

    def file(self, name, text):
        return write(self.root / name, text)

    def run(self, *words, **kwargs):
        program = Program(self, list(words), **kwargs)
        self.programs.append(program)
        return program

    def python(self, *words, **kwargs):
        return self.run(*words, plain=True, **kwargs)

    def value_program(self):
        """`a.py`, whose `value()` gives 1, and `main.py`, which prints `value <a.value()>` every
        50 ms; the path of `a.py`."""
        a = self.file("a.py", "def value():\n    return 1\n")
        self.file("main.py", """
            import time
            import a
            while True:
                print("value", a.value(), flush=True)
                time.sleep(0.05)
        """)
        return a


@pytest.fixture
def ide():
    """A fake IDE that programs run under the debugger back end connect to (fake_ide.py)."""
    from fake_ide import FakeIde
    with FakeIde() as made:
        yield made


@pytest.fixture
def project(tmp_path):
    root, home = tmp_path / "project", tmp_path / "home"
    root.mkdir()
    home.mkdir()
    made = Project(root, home)
    yield made
    for program in made.programs:
        program.stop()
