"""Reload latency of a one-function edit in a module that holds live state (a queue, an event, a
lock, instances the program filled, a table built by a call), for a module of 2,000 and one of
20,000 lines, with the garbage collector on as in a real program.

Usage: /usr/bin/python3 bench/reload_kept_state.py [build-dir] [baseline-build-dir]

A reload is the module update of the saved file as the patcher applies it (sandbox run of the
new text, both trees, comparison, actions), timed for a save older than the sandbox's settle
period. Each build is measured in fresh processes that take turns with those of the baseline
build (when one is given), so that a change in the machine's load falls on both alike; the
figure is the median over all runs of a build.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parents[1]
fixtures = root / "tests" / "fixtures" / "module"
sys.path.insert(0, str(pathlib.Path(__file__).parent))

from sources import function  # noqa: E402

SIZES = (2_000, 20_000)
PROCESSES = 5  # per build and size
RUNS = 25  # reloads timed in each process

HEADER = """\
import queue
import threading

LIMIT = 10


class Box:
    def __init__(self, size):
        self.size = size
        self.items = []


def make_table(limit):
    return [Box(i) for i in range(limit)]


jobs = queue.Queue()
stop = threading.Event()
lock = threading.Lock()
boxes = [Box(1), Box(2)]
TABLE = make_table(LIMIT)

"""


def module_text(lines, changed=False):
    parts, count, i = [HEADER], HEADER.count("\n"), 0
    while count < lines:
        body = "return x * 2 + {i}" if changed and i == 7 else "return x + {i}"
        parts.append(function(i, body))
        count += parts[-1].count("\n")
        i += 1
    return "".join(parts)


CHILD = """\
import gc, pathlib, statistics, sys, time
sys.path[:0] = [{python!r}, {fixtures!r}, {folder!r}]
from engine import Engine
assert gc.isenabled()
folder = pathlib.Path({folder!r})
path = folder / "big.py"
texts = [(folder / "old.txt").read_text(), (folder / "new.txt").read_text()]
path.write_text(texts[0])
engine = Engine(folder).publish()
module, node = engine.import_file(path, "big")
times = []
for run in range({runs} + 1):
    changed = run % 2 == 0
    # What the running program does with its state between two saves.
    module.jobs.put(run)
    module.boxes[0].items.append(run)
    module.TABLE[0].items.append(run)
    path.write_text(texts[changed])
    time.sleep(0.15)  # as after the watcher's merge period
    start = time.perf_counter()
    engine.apply(path)
    spent = (time.perf_counter() - start) * 1e3
    assert module.f7(1) == (2 + 7 if changed else 1 + 7)
    if run:  # the first one warms up
        times.append(spent)
print(statistics.median(times))
"""


def measure(build, folder, lines):
    """The median reload time in one fresh process, in milliseconds."""
    for name in ("big.py", "old.txt", "new.txt"):
        (folder / name).unlink(missing_ok=True)
    (folder / "old.txt").write_text(module_text(lines))
    (folder / "new.txt").write_text(module_text(lines, changed=True))
    child = CHILD.format(python=str(build / "python"), fixtures=str(fixtures),
                         folder=str(folder), runs=RUNS)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONSAFEPATH")}
    result = subprocess.run([sys.executable, "-c", child], env=env, cwd=folder,
                            capture_output=True, text=True)
    if result.returncode:
        raise SystemExit(f"the run with {build} failed:\n{result.stderr}")
    return float(result.stdout.strip().splitlines()[-1])


def main():
    builds = [pathlib.Path(arg).resolve() for arg in sys.argv[1:3]] or [root / "build"]
    labels = ["this build", "baseline"][:len(builds)]
    print(f"one-function edit, module with live state, median of {PROCESSES} processes x "
          f"{RUNS} reloads, collector on:")
    for lines in SIZES:
        times = {label: [] for label in labels}
        with tempfile.TemporaryDirectory() as tmp:
            for _ in range(PROCESSES):  # the builds take turns
                for label, build in zip(labels, builds):
                    folder = pathlib.Path(tmp) / label.replace(" ", "_")
                    folder.mkdir(exist_ok=True)
                    times[label].append(measure(build, folder, lines))
        medians = {label: statistics.median(spent) for label, spent in times.items()}
        row = f"  {lines:6d} lines: " + "   ".join(
            f"{label} {ms:8.2f} ms" for label, ms in medians.items())
        if len(builds) == 2:
            row += f"   ({medians['this build'] / medians['baseline']:.3f} x baseline)"
        print(row)


if __name__ == "__main__":
    main()
