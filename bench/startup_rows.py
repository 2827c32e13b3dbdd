"""The start-up rows: whole programs started as a user starts them, `python3 -m tolvane run`,
against the same programs under plain python3, measured to their first output.

Rows: an empty program, in process and supervised (ZT_FULLRELOADONDESYNC=True: a supervisor
and its child), and a project of 100 modules of about 500 lines that import one another,
warm (the second run: the interpreter's `__pycache__` and the engine's `.tolvane` exist) and
cold (both removed before every run). Each figure is the median of `runs` runs; the kinds of
one row alternate, so that a machine that gets busier or quieter shifts both alike. Time is
from the start of the process to the first line on its standard output; memory is the peak
resident size of every process of the run at that moment (a supervised child adds its
supervisor's), as each process's own VmHWM: a child's ru_maxrss would count the memory of the
process it was spawned from, which the kernel keeps across the exec. The garbage collector
stays on.
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
MODULES = 100
LINES = 500

# (row, program, engine settings, time goal, memory goal): goals are ratios to plain python3.
ROWS = [
    ("empty program", "empty.py", {}, 3.0, 1.8),
    ("empty program, supervised", "empty.py", {"ZT_FULLRELOADONDESYNC": "True"}, 4.0, None),
    ("100 modules, warm", "app.py", {}, 1.15, 1.3),
    ("100 modules, cold", "app.py", {}, 1.3, 1.4),
]

# The first output: the peak memory of this process and, under a supervisor, of the supervisor.
REPORT = """import os
{imports}
def peak(pid):
    with open(f"/proc/{{pid}}/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
own = peak("self")
parent = peak(os.getppid()) if "ZT_RUN" in os.environ else 0
print("memory", own, parent, flush=True)
"""


def module_source(index):
    """About 500 lines: functions, a class with methods, module variables, an import of the
    module before it."""
    lines = [f"import m{index - 1:03}" if index else "import os", f"CONSTANT = {index}", ""]
    for f in range(30):
        lines += [f"def function_{f}(a, b=1, *args, **kwargs):",
                  f"    \"\"\"Function {f} of module {index}.\"\"\"",
                  "    total = a + b",
                  "    for value in args:",
                  "        total += value",
                  "    return total, kwargs", ""]
    lines += [f"class Thing{index}:", "    \"\"\"A class.\"\"\"", ""]
    for m in range(30):
        lines += [f"    def method_{m}(self, x):", f"        return x * {m}", ""]
    while len(lines) < LINES:
        lines.append(f"VALUE_{len(lines)} = {len(lines)}")
    return "\n".join(lines) + "\n"


def make_project(root):
    root.mkdir(parents=True)
    (root / "empty.py").write_text(REPORT.format(imports=""))
    for i in range(MODULES):
        (root / f"m{i:03}.py").write_text(module_source(i))
    imports = "\n".join(f"import m{i:03}" for i in range(MODULES))
    (root / "app.py").write_text(REPORT.format(imports=imports))


def environment(build, home, extra):
    env = dict(os.environ, PYTHONPATH=str(build / "python"), HOME=str(home),
               ZT_PRINTLOGO="False", ZT_VERBOSE="False")
    # Both keep their caches as a user's run does; neither reads PYTHONSAFEPATH (the script's
    # folder comes first on sys.path).
    for name in ("PYTHONDONTWRITEBYTECODE", "PYTHONSAFEPATH", "ZT_RUN", "ZT_FULLRELOADONDESYNC"):
        env.pop(name, None)
    env.update(extra)
    return env


def clear_caches(root):
    for cache in (root / "__pycache__", root / ".tolvane"):
        shutil.rmtree(cache, ignore_errors=True)


def first_output(argv, root, env):
    """Seconds to the first output line, and the KiB of every process it reports."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=root, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    line = child.stdout.readline()
    elapsed = time.perf_counter() - start
    _, err = child.communicate(timeout=600)
    if child.returncode != 0 or not line.startswith("memory"):
        sys.exit(f"{argv} failed with {child.returncode}:\n{err[-3000:]}")
    own, parent = (int(word) for word in line.split()[1:])
    return elapsed, own + parent


def measure(build, runs):
    """{row: (plain seconds, plain KiB, engine seconds, engine KiB)}."""
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        root, home = pathlib.Path(folder) / "project", pathlib.Path(folder) / "home"
        make_project(root)
        home.mkdir()
        for row, program, extra, _, _ in ROWS:
            cold = row.endswith("cold")
            kinds = {"plain": [PYTHON, program],
                     "engine": [PYTHON, "-m", "tolvane", "run", program]}
            env = {"plain": environment(build, home, {}),
                   "engine": environment(build, home, extra)}
            if not cold:
                for kind, argv in kinds.items():
                    first_output(argv, root, env[kind])
            samples = {kind: ([], []) for kind in kinds}
            for _ in range(runs):
                for kind, argv in kinds.items():
                    if cold:
                        clear_caches(root)
                    seconds, kib = first_output(argv, root, env[kind])
                    samples[kind][0].append(seconds)
                    samples[kind][1].append(kib)
            results[row] = tuple(statistics.median(values) for kind in kinds
                                 for values in samples[kind])
    return results


def verdict(ratio, goal):
    if goal is None:
        return f"{ratio:5.2f}x          "
    return f"{ratio:5.2f}x (<= {goal:4.2f}x{'' if ratio <= goal else ' OVER'})"


def print_rows(results):
    """The table; whether every figure is within its goal."""
    print(f"{'start-up, to first output':28} {'plain':>19}   {'tolvane':>19}   "
          f"{'time':24} memory")
    within = True
    for row, _, _, time_goal, memory_goal in ROWS:
        plain_s, plain_kib, engine_s, engine_kib = results[row]
        time_ratio, memory_ratio = engine_s / plain_s, engine_kib / plain_kib
        within &= time_ratio <= time_goal and (memory_goal is None or memory_ratio <= memory_goal)
        print(f"{row:28} {plain_s * 1000:7.0f} ms {plain_kib / 1024:5.1f} MiB   "
              f"{engine_s * 1000:7.0f} ms {engine_kib / 1024:5.1f} MiB   "
              f"{verdict(time_ratio, time_goal)}   {verdict(memory_ratio, memory_goal)}")
    return within


def main(build, runs):
    print(f"{MODULES} modules of {LINES} lines; medians of {runs} runs")
    within = print_rows(measure(build, runs))
    print("start-up within goal" if within else "start-up OVER GOAL")
    return within
