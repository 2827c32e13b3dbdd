"""Start-up cost of `import tolvane.tolcore` against the interpreter's bare start-up, then the
start-up rows of programs run under the engine against plain python3 (startup_rows.py).

Usage: /usr/bin/python3 bench/startup.py [build-dir] [runs]

Whole processes: the wall time and the peak memory (the child's VmHWM, read by the child as it
ends), and the CPU time, of
`python3 -c "import tolvane.tolcore"` beside those of `python3 -c pass`, each the median of
`runs` runs made in this one invocation. The two kinds of run alternate, so that a machine that
gets busier or quieter meanwhile shifts both alike. The goal is at most 3x the time and 2x the
memory of the bare interpreter. With `--modules`, also lists the modules the import loads beyond
those of the bare start-up.

Then every start-up row: an empty program (in process and supervised) and 100 modules warm and
cold, to the first output, time and peak memory of every process, each beside its goal.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

TIME_GOAL = 3.0
MEMORY_GOAL = 2.0

args = [a for a in sys.argv[1:] if not a.startswith("--")]
build = pathlib.Path(args[0] if args else "build").resolve()
runs = int(args[1]) if len(args) > 1 else 21
python = "/usr/bin/python3"
env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONSAFEPATH="1")


# The child's own peak: a child's ru_maxrss counts the memory of the process it was spawned from
# (the kernel keeps the high-water mark across the exec), here this benchmark's interpreter.
PEAK = "\nprint(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')))"


def run(code):
    """Wall seconds, CPU seconds and peak resident KiB of one interpreter running `code`."""
    start = time.perf_counter()
    child = subprocess.Popen([python, "-c", code + PEAK], env=env, stdout=subprocess.PIPE,
                             text=True)
    peak = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{code!r} failed with {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_utime + usage.ru_stime, int(peak)


def loaded_modules(code):
    out = subprocess.run([python, "-c", code + "; import sys; print('\\n'.join(sys.modules))"],
                         env=env, capture_output=True, text=True, check=True).stdout
    return set(out.split())


times = {"import": [], "bare": []}
cpu = {"import": [], "bare": []}
memory = {"import": [], "bare": []}
for _ in range(runs):
    for kind, code in (("import", "import tolvane.tolcore"), ("bare", "pass")):
        seconds, cpu_seconds, kib = run(code)
        times[kind].append(seconds)
        cpu[kind].append(cpu_seconds)
        memory[kind].append(kib)

t_import, t_bare = statistics.median(times["import"]), statistics.median(times["bare"])
c_import, c_bare = statistics.median(cpu["import"]), statistics.median(cpu["bare"])
m_import, m_bare = statistics.median(memory["import"]), statistics.median(memory["bare"])
print(f"wall time:   import {t_import * 1000:7.1f} ms   bare {t_bare * 1000:7.1f} ms   "
      f"ratio {t_import / t_bare:.2f} (goal <= {TIME_GOAL})")
# CPU time moves less than wall time when other work shares the machine.
print(f"CPU time:    import {c_import * 1000:7.1f} ms   bare {c_bare * 1000:7.1f} ms   "
      f"ratio {c_import / c_bare:.2f}")
print(f"peak memory: import {m_import / 1024:7.1f} MiB  bare {m_bare / 1024:7.1f} MiB  "
      f"ratio {m_import / m_bare:.2f} (goal <= {MEMORY_GOAL})")
extra = loaded_modules("import tolvane.tolcore") - loaded_modules("pass")
print(f"modules loaded beyond the bare start-up: {len(extra)}")
if "--modules" in sys.argv:
    for name in sorted(extra):
        print("  " + name)
within = t_import / t_bare <= TIME_GOAL and m_import / m_bare <= MEMORY_GOAL
print("within goal" if within else "OVER GOAL")


# ---- The start-up rows: whole programs under the engine against plain python3.

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import startup_rows  # noqa: E402

startup_rows.main(build, max(5, runs // 2))
