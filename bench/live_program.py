"""A program under the engine in a temporary project of its own, started as a user starts it
(`python3 -m tolvane run app.py`), whose output lines are read as they come: the driver of the
benchmarks that time saves as the user feels them.

A benchmark writes its files under `root`, then calls `start`, which returns once the program has
printed its line after "ready"; `wait` gives the first later line that passes a test, and ends
the benchmark with the program's last lines when it stops or falls silent."""
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

PYTHON = "/usr/bin/python3"
# Settings of the benchmark's own environment that would change how the program runs.
DROPPED = ("PYTHONSAFEPATH", "ZT_RUN", "ZT_FULLRELOADONDESYNC")


# The floor of a save: `ast.parse` + `compile` of the saved files, in a fresh interpreter.
FLOOR = """\
import ast, sys, time
total = 0.0
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    start = time.perf_counter()
    compile(ast.parse(data, path), path, "exec")
    total += time.perf_counter() - start
print(total)
"""


def floor(paths):
    """Seconds of `ast.parse` + `compile` of the files, summed, in a fresh interpreter."""
    out = subprocess.run([PYTHON, "-c", FLOOR, *map(str, paths)], capture_output=True,
                         text=True, check=True).stdout
    return float(out)


class LiveProgram:
    def __init__(self, build, prefix, *, timeout=120.0):
        self.build = pathlib.Path(build)
        self.timeout = timeout
        self.folder = tempfile.TemporaryDirectory(prefix=prefix)
        self.root = pathlib.Path(self.folder.name) / "project"
        self.home = pathlib.Path(self.folder.name) / "home"
        self.root.mkdir()
        self.home.mkdir()
        self.lines, self.errors = [], []
        self.changed = threading.Condition()
        self.proc = None

    def start(self, period, dropped=()):
        env = {k: v for k, v in os.environ.items() if k not in DROPPED + tuple(dropped)}
        env.update(PYTHONPATH=str(self.build / "python"), HOME=str(self.home),
                   ZT_PRINTLOGO="False", ZT_VERBOSE="False", ZT_MERGEEVENTSPERIOD=str(period),
                   PYTHONUNBUFFERED="1")
        self.proc = subprocess.Popen([PYTHON, "-m", "tolvane", "run", "app.py"], cwd=self.root,
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        for stream, out in ((self.proc.stdout, self.lines), (self.proc.stderr, self.errors)):
            threading.Thread(target=self._read, args=(stream, out), daemon=True).start()
        self.wait(lambda line: line == "ready")
        self.wait(lambda line: line != "ready")

    def _read(self, stream, out):
        for line in stream:
            with self.changed:
                out.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait(self, test, after=0):
        """The first output line from `after` on that satisfies `test`."""
        deadline = time.monotonic() + self.timeout
        with self.changed:
            while True:
                for line in self.lines[after:]:
                    if test(line):
                        return line
                ended = self.proc.poll()
                if ended is not None or time.monotonic() > deadline:
                    how = (f"ended with exit status {ended}" if ended is not None
                           else f"did not show the new code within {self.timeout:g} s")
                    sys.exit(f"the program {how}:\n" +
                             "\n".join(self.lines[-5:] + self.errors[-30:]))
                self.changed.wait(0.05)

    def close(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()
        self.folder.cleanup()
