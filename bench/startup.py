"""Start-up cost of `import tolvane.tolcore` against the interpreter's bare start-up, and of a
program run under the engine against the same program under plain python3.

Usage: /usr/bin/python3 bench/startup.py [build-dir] [runs]

Whole processes: the wall time and the peak memory (the child's ru_maxrss), and the CPU time, of
`python3 -c "import tolvane.tolcore"` beside those of `python3 -c pass`, each the median of
`runs` runs made in this one invocation. The two kinds of run alternate, so that a machine that
gets busier or quieter meanwhile shifts both alike. The goal is at most 3x the time and 2x the
memory of the bare interpreter. With `--modules`, also lists the modules the import loads beyond
those of the bare start-up.

Then, the same way, the engine: built for an empty program (reported beside the package import),
and a generated project of 100 modules (50,000 lines) imported under the engine's import hooks
against plain python3 importing it, both with warm caches (one run of each first fills the
engine's `.tolvane` caches and the interpreter's `__pycache__`). Goal: at most 1.2x the time and
1.3x the memory. The program runs as a user runs it, `python3 -m tolvane run app.py`.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

TIME_GOAL = 3.0
MEMORY_GOAL = 2.0
ENGINE_TIME_GOAL = 1.2
ENGINE_MEMORY_GOAL = 1.3

args = [a for a in sys.argv[1:] if not a.startswith("--")]
build = pathlib.Path(args[0] if args else "build").resolve()
runs = int(args[1]) if len(args) > 1 else 21
python = "/usr/bin/python3"
env = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONSAFEPATH="1")


def run(code, argv=None, cwd=None, child_env=None):
    """Wall seconds, CPU seconds and peak resident KiB of one interpreter running `code` (or the
    command line `argv`, in `cwd`)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv or [python, "-c", code], env=child_env or env, cwd=cwd)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv or code!r} failed with {child.returncode}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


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


# ---- The engine.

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
    while len(lines) < 500:
        lines.append(f"VALUE_{len(lines)} = {len(lines)}")
    return "\n".join(lines) + "\n"


def engine_rows():
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder) / "project"
        home = pathlib.Path(folder) / "home"
        root.mkdir()
        home.mkdir()
        (root / "empty.py").write_text("")
        for i in range(100):
            (root / f"m{i:03}.py").write_text(module_source(i))
        (root / "app.py").write_text("".join(f"import m{i:03}\n" for i in range(100)))
        run_env = {k: v for k, v in env.items() if not k.startswith("ZT_")}
        # Warm caches: the interpreter writes __pycache__ as usual.
        run_env.pop("PYTHONDONTWRITEBYTECODE", None)
        # The script's folder comes first on sys.path, as for a user.
        run_env.pop("PYTHONSAFEPATH", None)
        run_env.update(HOME=str(home), ZT_PRINTLOGO="False", ZT_VERBOSE="False")

        def engine(program):
            return [python, "-m", "tolvane", "run", program]

        kinds = {"import": [python, "-c", "import tolvane.tolcore"],
                 "engine built": engine("empty.py"),
                 "plain project": [python, "app.py"], "engine project": engine("app.py")}
        for argv in kinds.values():
            run(None, argv, root, run_env)
        samples = {kind: [] for kind in kinds}
        for _ in range(runs):
            for kind, argv in kinds.items():
                samples[kind].append(run(None, argv, root, run_env))
        med = {kind: [statistics.median(s[i] for s in samples[kind]) for i in range(3)]
               for kind in kinds}
    built, imported = med["engine built"], med["import"]
    print(f"engine built: {built[0] * 1000:7.1f} ms, CPU {built[1] * 1000:7.1f} ms, "
          f"{built[2] / 1024:6.1f} MiB   (package import alone {imported[0] * 1000:.1f} ms, "
          f"{imported[2] / 1024:.1f} MiB)")
    plain, under = med["plain project"], med["engine project"]
    time_ratio, memory_ratio = under[0] / plain[0], under[2] / plain[2]
    print(f"100 modules:  engine {under[0] * 1000:7.1f} ms  plain {plain[0] * 1000:7.1f} ms   "
          f"ratio {time_ratio:.2f} (goal <= {ENGINE_TIME_GOAL})")
    print(f"              CPU    {under[1] * 1000:7.1f} ms  plain {plain[1] * 1000:7.1f} ms   "
          f"ratio {under[1] / plain[1]:.2f}")
    print(f"              memory {under[2] / 1024:7.1f} MiB plain {plain[2] / 1024:7.1f} MiB  "
          f"ratio {memory_ratio:.2f} (goal <= {ENGINE_MEMORY_GOAL})")
    return time_ratio <= ENGINE_TIME_GOAL and memory_ratio <= ENGINE_MEMORY_GOAL


print("engine within goal" if engine_rows() else "engine OVER GOAL")
