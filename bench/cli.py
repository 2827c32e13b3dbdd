"""Whole programs under the engine, started as a user starts them, against plain python3.

Usage: /usr/bin/python3 bench/cli.py [build-dir] [runs]

1. Start-up: every start-up row (bench/startup_rows.py): an empty program, in process and
   supervised, and 100 modules that import one another, warm and cold, to the first output,
   against plain python3, time and peak memory of every process, each beside its goal.
2. Reload latency: the time from a save of a 200-, 2,000- and 20,000-line module to the moment
   the running program sees the new behaviour, against CPython's parse plus compile of the same
   text (`compile`). Goal: at most the merge period plus 1.5x parse plus compile.
3. First reload: the first save after the start, beside the next save in the same program.
4. Full reload: from a save that cannot be applied in place (supervised) to the restarted
   program's first output.
5. Ctrl-C: from SIGINT to the process group to the end of the process. Goal: under 0.5 s.

The garbage collector stays on everywhere.
"""
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import startup_rows  # noqa: E402

INTERRUPT_GOAL = 0.5

args = [a for a in sys.argv[1:] if not a.startswith("--")]
build = pathlib.Path(args[0] if args else "build").resolve()
runs = int(args[1]) if len(args) > 1 else 7
python = "/usr/bin/python3"


def environment(home, extra=None):
    env = dict(os.environ, PYTHONPATH=str(build / "python"), HOME=str(home),
               ZT_PRINTLOGO="False", ZT_VERBOSE="False")
    # Plain python3 keeps its bytecode cache too, and neither reads PYTHONSAFEPATH.
    for name in ("PYTHONDONTWRITEBYTECODE", "PYTHONSAFEPATH", "ZT_RUN",
                 "ZT_FULLRELOADONDESYNC"):
        env.pop(name, None)
    env.update(extra or {})
    return env


# ---- generated sources

def module_source(index, lines):
    """A module of exactly `lines` lines: functions, classes with methods, module variables, a
    cached function and the function `probe` that the latency runs edit."""
    out = [f'"""Generated module {index}."""', "import functools", ""]
    tail = ["@functools.lru_cache(maxsize=None)", "def cached(x):", "    return x + 1", "",
            "def probe():", "    return 0", ""]
    n = 0
    while True:
        block = [f"CONSTANT_{n} = {n} * {index}", "",
                 f"def function_{n}(a, b={n}):",
                 f"    total = a + b + CONSTANT_{n}",
                 "    for i in range(3):",
                 "        total += i",
                 "    return total", "",
                 f"class Record{n}:",
                 f"    kind = 'record{n}'",
                 "    def __init__(self, value):",
                 "        self.value = value",
                 "    def doubled(self):",
                 "        return self.value * 2", ""]
        if len(out) + len(block) + len(tail) > lines:
            break
        out += block
        n += 1
    out += tail
    out += [f"# padding {i}" for i in range(lines - len(out))]
    return "\n".join(out) + "\n"


# ---- running programs

class Running:
    """A program under the engine whose stdout lines are collected as they come."""

    def __init__(self, root, home, words, extra=None):
        self.proc = subprocess.Popen([python, "-m", "tolvane", "run", *words], cwd=root,
                                     env=environment(home, extra), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True,
                                     start_new_session=True)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self.pump, daemon=True).start()
        self.err = []
        threading.Thread(target=lambda: self.err.extend(self.proc.stderr),
                         daemon=True).start()

    def pump(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait(self, test, after=0, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(after, len(self.lines)):
                    if test(self.lines[i]):
                        return i
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.stop()
                    sys.exit("the program did not show what was expected:\n" +
                             "\n".join(self.lines[-5:]) + "".join(self.err)[-3000:])
                self.cond.wait(0.05)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


LATENCY_MAIN = """
import time
import target
last = target.probe()
print("ready", flush=True)
while True:
    now = target.probe()
    if now != last:
        print("seen", now, repr(time.time()), flush=True)
        last = now
    time.sleep(0.0005)
"""


def save_probe(program, target, base, version):
    """Saves `base` with probe() returning `version`; the seconds until the program saw it."""
    text = base.replace("def probe():\n    return 0", f"def probe():\n    return {version}")
    after = len(program.lines)
    saved = time.time()
    target.write_text(text)
    index = program.wait(lambda line: line.startswith(f"seen {version} "), after)
    time.sleep(0.3)
    return float(program.lines[index].split()[2]) - saved


def reload_latency(root, home):
    merge_period = float(os.environ.get("ZT_MERGEEVENTSPERIOD", "0.1"))
    for lines in (200, 2000, 20000):
        folder = root / f"latency_{lines}"
        folder.mkdir()
        base = module_source(0, lines)
        (folder / "target.py").write_text(base)
        (folder / "main.py").write_text(LATENCY_MAIN)
        program = Running(folder, home, ["main.py"])
        program.wait(lambda line: line == "ready")
        time.sleep(0.5)
        samples = []
        for version in range(1, runs + 1):
            samples.append(save_probe(program, folder / "target.py", base, version))
        program.stop()
        compile_times = []
        for _ in range(runs):
            start = time.perf_counter()
            compile(base, str(folder / "target.py"), "exec", dont_inherit=True)
            compile_times.append(time.perf_counter() - start)
        latency, compiled = statistics.median(samples), statistics.median(compile_times)
        goal = merge_period + 1.5 * compiled
        print(f"reload {lines:6} lines: {latency * 1000:7.1f} ms  (parse+compile "
              f"{compiled * 1000:6.1f} ms, goal <= {goal * 1000:6.1f} ms)"
              f"{'  within goal' if latency <= goal else '  OVER GOAL'}")


def first_reload(root, home):
    """The first save after the start beside the next save, in the same program: the first
    reload also makes what the start left to its first use."""
    folder = root / "first_reload"
    folder.mkdir()
    base = module_source(0, 200)
    (folder / "main.py").write_text(LATENCY_MAIN)
    first, later = [], []
    for _ in range(runs):
        (folder / "target.py").write_text(base)
        program = Running(folder, home, ["main.py"])
        program.wait(lambda line: line == "ready")
        time.sleep(0.5)
        for version, samples in ((1, first), (2, later)):
            samples.append(save_probe(program, folder / "target.py", base, version))
        program.stop()
    print(f"first reload after the start, 200 lines: {statistics.median(first) * 1000:7.1f} ms "
          f"(the next save: {statistics.median(later) * 1000:7.1f} ms)")


FULL_RELOAD_MAIN = """
import time
import target
print("start", repr(time.time()), flush=True)
while True:
    time.sleep(0.05)
"""


def full_reload(root, home):
    folder = root / "full_reload"
    folder.mkdir()
    (folder / "target.py").write_text("def kept():\n    return 1\n\ndef dropped():\n    return 2\n")
    (folder / "main.py").write_text(FULL_RELOAD_MAIN)
    program = Running(folder, home, ["main.py"], {"ZT_FULLRELOADONDESYNC": "True"})
    program.wait(lambda line: line.startswith("start"))
    time.sleep(0.5)
    samples = []
    for round_ in range(runs):
        after = len(program.lines)
        text = "def kept():\n    return 1\n" if round_ % 2 == 0 else \
            "def kept():\n    return 1\n\ndef dropped():\n    return 2\n"
        saved = time.time()
        (folder / "target.py").write_text(text)
        if round_ % 2 == 0:
            index = program.wait(lambda line: line.startswith("start"), after)
            samples.append(float(program.lines[index].split()[1]) - saved)
        time.sleep(0.5)
    program.stop()
    print(f"full reload, save to the restarted program's first output: "
          f"{statistics.median(samples) * 1000:.0f} ms (the supervisor waits 500 ms of it)")


def interrupt(root, home):
    folder = root / "interrupt"
    folder.mkdir()
    (folder / "main.py").write_text("import time\nprint('running', flush=True)\n"
                                    "while True:\n    time.sleep(0.05)\n")
    for kind, extra in (("in process", None), ("supervised", {"ZT_FULLRELOADONDESYNC": "True"})):
        samples = []
        for _ in range(runs):
            program = Running(folder, home, ["main.py"], extra)
            program.wait(lambda line: line == "running")
            time.sleep(0.3)
            start = time.perf_counter()
            os.killpg(program.proc.pid, signal.SIGINT)
            program.proc.wait(30)
            samples.append(time.perf_counter() - start)
        value = statistics.median(samples)
        print(f"Ctrl-C to the end, {kind:10}: {value * 1000:6.0f} ms "
              f"(goal < {INTERRUPT_GOAL * 1000:.0f} ms)"
              f"{'  within goal' if value < INTERRUPT_GOAL else '  OVER GOAL'}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root, home = pathlib.Path(tmp) / "project", pathlib.Path(tmp) / "home"
        root.mkdir()
        home.mkdir()
        startup_rows.main(build, runs)
        extra = pathlib.Path(tmp) / "programs"
        extra.mkdir()
        reload_latency(extra, home)
        first_reload(extra, home)
        full_reload(extra, home)
        interrupt(extra, home)


if __name__ == "__main__":
    main()
