"""What frame reloading costs the user, each figure a ratio against a baseline of the same run.

Usage: /usr/bin/python3 bench/frames.py [build-dir] [runs]

Rows:
- calls: an instrumented function against the same function plain, for a trivial function and
  a 20-iteration loop; beside them the prologue text alone with the cheapest memento provider
  (the builtin `list`), the floor that instrumentation cannot go below;
- a cold instrumented compile of a 20,000-line module (parse, instrument, compile, fingerprint)
  against `ast.parse` plus `compile` of the same text;
- a warm load of that module from the engine's bytecode cache, under the engine with frame
  reloading, against its plain warm load under the engine (the interpreter's `__pycache__`),
  each in a process of its own, timed around the import;
- the time from a save of a file to the debugger's suspend message for the frame it restarts
  (tests/e2e/fake_ide.py drives the real debugger back end through `pydev_proxy`), when the
  debugger back end is installed.
The garbage collector stays on.
"""
import ast
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
import timeit
import types

args = [a for a in sys.argv[1:] if not a.startswith("--")]
BUILD = pathlib.Path(args[0] if args else "build").resolve()
RUNS = int(args[1]) if len(args) > 1 else 7
PYTHON = "/usr/bin/python3"
sys.path.insert(0, str(BUILD / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).parent))

from timing import median_seconds  # noqa: E402

from tolvane.tolcore import frame_reload, source_index  # noqa: E402

ROOT = pathlib.Path(__file__).parents[1]


def instrumenter():
    core = types.SimpleNamespace(integrations=types.SimpleNamespace(plugins=()))
    bridge = types.SimpleNamespace(callbacks=types.SimpleNamespace(on_frame_exit=[]))
    return frame_reload.FrameInstrumenter(core=core, debugger=bridge)


INSTRUMENTER = instrumenter()

CALLS = {
    "trivial function": ("def f(a):\n    return a\n", 2.7),
    "20-iteration loop": ("def f(a):\n    total = 0\n    for i in range(20):\n"
                          "        total += i * a\n    return total\n", 1.3),
}


def functions(source):
    """The plain function, the instrumented one, and the instrumented one calling `list` as its
    memento provider."""
    made = []
    for instrument, provider in ((False, None), (True, None), (True, "list")):
        tree = ast.parse(source)
        if instrument:
            INSTRUMENTER.instrument_source(tree)
        if provider:
            for node in ast.walk(tree):
                if isinstance(node, ast.Name) and node.id == "__create_function_mementos__":
                    node.id = provider
        namespace = {}
        exec(compile(tree, "bench_calls.py", "exec", dont_inherit=True), namespace)
        made.append(namespace["f"])
    return made


def call_times(functions, number=100_000):
    """Seconds per call of each function: the best of `RUNS` rounds, each round timing every
    function once in turn, so that a slower stretch of the machine falls on all of them."""
    best = [float("inf")] * len(functions)
    for _ in range(RUNS):
        for index, function in enumerate(functions):
            best[index] = min(best[index], timeit.timeit(lambda: function(3), number=number))
    return [seconds / number for seconds in best]


def report_calls():
    print("calls (instrumented / plain):")
    for name, (source, goal) in CALLS.items():
        t_plain, t_inst, t_floor = call_times(functions(source))
        ratio = t_inst / t_plain
        print(f"  {name:18} plain {t_plain * 1e9:6.1f} ns  instrumented {t_inst * 1e9:6.1f} ns"
              f"  ratio {ratio:.2f} (goal <= {goal})  prologue alone {t_floor / t_plain:.2f}"
              f"  {'within goal' if ratio <= goal else 'OVER GOAL'}")


def big_module(lines=20_000):
    """About `lines` lines as a program's modules are written: functions of a dozen lines,
    classes of a few methods, module-level constants and calls."""
    out = ["import os", ""]
    index = 0
    while len(out) < lines:
        out += [f"def function_{index}(items, limit=10, *args, **options):",
                f"    \"\"\"Function {index}: a total of the items below the limit.\"\"\"",
                "    total = 0",
                "    for item in items:",
                "        if item > limit:",
                "            continue",
                "        try:",
                "            total += int(item)",
                "        except ValueError:",
                "            total -= 1",
                "    options.setdefault('scale', 1)",
                "    return total * options['scale'] + len(args)", "",
                f"class Thing{index}:",
                "    \"\"\"A thing with a size.\"\"\"",
                f"    kind = 'thing-{index}'", "",
                "    def __init__(self, size):",
                "        self.size = size",
                "        self.parts = []", ""]
        for m in range(3):
            out += [f"    def method_{m}(self, x):",
                    f"        value = x * {m} + self.size",
                    "        self.parts.append(value)",
                    "        return value", ""]
        out += [f"VALUE_{index} = function_{index}(range({index % 20}))", ""]
        index += 1
    return "\n".join(out) + "\n"


def report_compile(folder):
    path = folder / "big.py"
    path.write_text(big_module())
    text = path.read_text()
    index = source_index.SourceIndex(types.SimpleNamespace(root=folder))
    node = index.add(path, "big")
    node.preprocess()
    node.process()
    symbol = node.symbol

    def plain():
        compile(ast.parse(text, str(path)), str(path), "exec", dont_inherit=True)

    def instrumented():
        INSTRUMENTER.inject_module(symbol, ast.parse(text, str(path)))

    runs = max(3, RUNS // 2)
    t_plain, t_inst = median_seconds(plain, runs), median_seconds(instrumented, runs)
    ratio = t_inst / t_plain
    print(f"cold compile of {len(text.splitlines())} lines: ast.parse + compile "
          f"{t_plain * 1000:7.1f} ms  instrumented {t_inst * 1000:7.1f} ms  ratio {ratio:.2f} "
          f"(goal <= 2.0)  {'within goal' if ratio <= 2.0 else 'OVER GOAL'}")


INSTRUMENTING_CONFIG = """\
import builtins, types
from tolvane.tolcore.config import BaseConfig
class Config(BaseConfig):
    def on_start(self, argv):
        from tolvane.tolcore.frame_reload import FrameInstrumenter
        core = builtins.__zt_core__
        bridge = types.SimpleNamespace(callbacks=types.SimpleNamespace(on_frame_exit=[]))
        core.frame_instrumenter = FrameInstrumenter(core=core, debugger=bridge)
"""

TIMED_IMPORT = """\
import time
start = time.perf_counter()
import big
print("import", time.perf_counter() - start, flush=True)
"""


def load_time(project, env):
    done = subprocess.run([PYTHON, "-m", "tolvane", "run", "app.py"], cwd=project, env=env,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        sys.exit(done.stderr)
    return float(next(l for l in done.stdout.splitlines() if l.startswith("import")).split()[1])


def program_env(folder):
    """The environment of a program the benchmark runs under the engine."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ZT_") and k != "PYTHONDONTWRITEBYTECODE"}
    env.update(PYTHONPATH=str(BUILD / "python"), ZT_PRINTLOGO="False",
               HOME=str(folder / "home"), ZT_CRASHREPORTDSN="http://key@127.0.0.1:9/1")
    return env


def report_warm_load(folder, env):
    projects = {}
    for kind in ("plain", "instrumented"):
        project = folder / kind
        project.mkdir()
        shutil.copy(folder / "big.py", project / "big.py")
        (project / "app.py").write_text(TIMED_IMPORT)
        if kind == "instrumented":
            (project / "tolvane_config.py").write_text(INSTRUMENTING_CONFIG)
        load_time(project, env)  # the cold run fills the caches
        projects[kind] = project
    times = {"plain": [], "instrumented": []}
    for _ in range(RUNS):
        for kind, project in projects.items():
            times[kind].append(load_time(project, env))
    t_plain = statistics.median(times["plain"])
    t_inst = statistics.median(times["instrumented"])
    ratio = t_inst / t_plain
    print(f"warm load of big.py: plain {t_plain * 1000:7.1f} ms  from the bytecode cache "
          f"{t_inst * 1000:7.1f} ms  ratio {ratio:.2f} (goal <= 1.1)  "
          f"{'within goal' if ratio <= 1.1 else 'OVER GOAL'}")


RESTARTED = """\
def work(n):
    total = n
    total += {step}
    return total
"""

RESTART_LOOP = """\
import time
import m
while True:
    m.work(1)
    time.sleep(0.01)
"""


def restart_latency(folder, env):
    """Seconds from the save of the function a held thread is in to the debugger's suspend
    message for its restarted frame, one program per run."""
    from fake_ide import ENVIRONMENT, FakeIde
    folder.mkdir()
    (folder / "main.py").write_text(RESTART_LOOP)
    module = folder / "m.py"
    times = []
    for run in range(RUNS):
        module.write_text(RESTARTED.format(step=1))
        with FakeIde() as ide:
            program = subprocess.Popen([*ide.proxy_command(), "main.py"], cwd=folder,
                                       env={**env, **ENVIRONMENT}, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                debugger = ide.accept()
                debugger.version("LINE")
                debugger.set_breakpoint(module, 3)
                debugger.run()
                debugger.wait_suspend()
                debugger.remove_breakpoint(module, 3)
                # The program is held in its loop: its watcher started before the loop ran.
                saved = time.perf_counter()
                module.write_text(RESTARTED.format(step=run + 2))
                debugger.wait_suspend()
                times.append(time.perf_counter() - saved)
            finally:
                program.kill()
                program.wait()
    return statistics.median(times)


def report_restart(folder, env):
    sys.path.insert(0, str(ROOT / "tests" / "e2e"))
    try:
        import fake_ide
        fake_ide.pydevd_path()
    except (ImportError, RuntimeError):
        print("save to suspend of a restarted frame: no fake IDE or debugger back end here")
        return
    seconds = restart_latency(folder / "restart", env)
    print(f"save to suspend of a restarted frame: median {seconds * 1000:7.1f} ms")


def main():
    report_calls()
    with tempfile.TemporaryDirectory(prefix="bench-frames-") as name:
        folder = pathlib.Path(name)
        (folder / "home").mkdir()
        env = program_env(folder)
        report_compile(folder)
        report_warm_load(folder, env)
        report_restart(folder, env)


if __name__ == "__main__":
    main()
