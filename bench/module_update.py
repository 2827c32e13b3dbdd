"""The module model's two costly paths beside the interpreter work they are measured against,
with the garbage collector on as in a real program.

Usage: /usr/bin/python3 bench/module_update.py [build-dir]

1. One module update of a function body change in a 20,000-line module, the sandbox's run of
   the new text included (read, source model, compile, run, both trees, comparison, actions),
   against `ast.parse` + `compile` + `exec` of the same file. Measured for a save that is older
   than the sandbox's settle period of 0.1 s (as when the watcher has merged the save's events),
   for one applied at once, which waits for the file to settle, and with the setting `caching`
   off (the source index then neither looks up nor stores the file's symbol table).
2. Loading 100 modules of 500 lines through the module registry as the watched loader does
   (registry entry, preprocessing, loading, source processing), with cold caches (none on disk)
   and warm ones (left by an earlier run), against plain imports of the same files without and
   with their `__pycache__`. Each load runs in a fresh process and is timed there, start-up
   excluded. The registry is measured without a frame instrumenter (plain compilation, no
   bytecode cache) and with one that compiles the tree it is given (the bytecode cache in use).

Every figure is the median of several runs made in this one invocation; the measured steps take
turns, so that a change in the machine's load falls on all of them alike.
"""
import ast
import gc
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
root = pathlib.Path(__file__).resolve().parents[1]
fixtures = root / "tests" / "fixtures" / "module"
sys.path[:0] = [str(build / "python"), str(fixtures), str(pathlib.Path(__file__).parent)]

from engine import Engine  # noqa: E402
from sources import function  # noqa: E402

UPDATE_RUNS = 9
LOAD_RUNS = 5
MODULES = 100


def module_text(lines, changed=None):
    """A module of about `lines` lines: imports, constants and ten-line functions."""
    parts = ["import os\nfrom os.path import join\n", "LIMIT = 10\nNAMES = ['a', 'b']\n\n"]
    i = 0
    while sum(p.count("\n") for p in parts) < lines:
        body = "return x * 2 + {i}" if changed == i else "return x + {i}"
        parts.append(function(i, body))
        i += 1
    return "".join(parts)


def update_figures(folder):
    """The medians of the interpreter's work, of an update of a save older than the settle
    period and of one applied right after the save, in milliseconds."""
    assert gc.isenabled()
    path = folder / "big.py"
    texts = [module_text(20_000), module_text(20_000, changed=7)]
    path.write_text(texts[0])
    sys.path.insert(0, str(folder))
    engine = Engine(folder).publish()
    module, node = engine.import_file(path, "big")
    function = module.f7
    turn = [0]

    def save():
        turn[0] ^= 1
        path.write_text(texts[turn[0]])

    def update():
        actions = engine.apply(path)
        assert [str(a) for a in actions] == ["Update Module: big", "Update Function: big.f7"]
        assert module.f7 is function and module.f7(1) == (2 + 7 if turn[0] else 1 + 7)

    def interpreter():
        text = path.read_text()
        code = compile(ast.parse(text, str(path)), str(path), "exec", dont_inherit=True)
        exec(code, {"__name__": "big_copy"})

    def timed(step):
        start = time.perf_counter()
        step()
        return (time.perf_counter() - start) * 1e3

    from tolvane.tolcore.environ import env
    parse, settled, fresh, uncached = [], [], [], []
    for _ in range(UPDATE_RUNS):  # the steps take turns
        parse.append(timed(interpreter))
        save()
        time.sleep(0.15)  # as after the watcher's merge period
        settled.append(timed(update))
        save()
        fresh.append(timed(update))
        save()
        time.sleep(0.15)
        env.caching = False
        uncached.append(timed(update))
        env.caching = True
    Engine.withdraw()
    return (texts[0].count("\n"),
            *(statistics.median(times) for times in (parse, settled, fresh, uncached)))


CHILD = """\
import importlib, pathlib, sys, time
sys.path[:0] = [{python!r}, {fixtures!r}, {project!r}]
mode = sys.argv[1]
if mode != "plain":
    from engine import Engine, Instrumenter
    engine = Engine({project!r}, frame_instrumenter=Instrumenter() if mode == "cached" else None)
    engine.publish()
names = ["m%d" % i for i in range({count})]
start = time.perf_counter()
for name in names:
    if mode == "plain":
        importlib.import_module(name)
    else:
        engine.import_file(pathlib.Path({project!r}) / (name + ".py"), name)
print((time.perf_counter() - start) * 1e3)
"""


def load_figures(folder):
    project = folder / "project"
    project.mkdir()
    text = module_text(500)
    for i in range(MODULES):
        (project / f"m{i}.py").write_text(text)
    child = CHILD.format(python=str(build / "python"), fixtures=str(fixtures),
                         project=str(project), count=MODULES)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}

    def run(mode, cold):
        if cold:
            shutil.rmtree(project / "__pycache__", ignore_errors=True)
            shutil.rmtree(project / ".tolvane", ignore_errors=True)
        result = subprocess.run([sys.executable, "-c", child, mode], env=env, cwd=project,
                                capture_output=True, text=True, check=True)
        return float(result.stdout.strip().splitlines()[-1])

    rows = {}
    cases = [("plain", True), ("plain", False), ("registry", True), ("registry", False),
             ("cached", True), ("cached", False)]
    times = {case: [] for case in cases}
    for _ in range(LOAD_RUNS):
        for mode, cold in cases:
            if not cold:
                run(mode, False)  # the warm run finds what an earlier run left
            times[(mode, cold)].append(run(mode, cold))
    for case, spent in times.items():
        rows[case] = statistics.median(spent)
    return text.count("\n"), rows


def main():
    with tempfile.TemporaryDirectory() as tmp:
        lines, parse, settled, fresh, uncached = update_figures(pathlib.Path(tmp))
    print(f"function body change in a {lines}-line module, median of {UPDATE_RUNS} runs, "
          f"collector on:")
    print(f"  ast.parse + compile + exec            {parse:8.2f} ms")
    print(f"  module update, save older than 0.1 s  {settled:8.2f} ms  ({settled / parse:.2f} x)")
    print(f"  module update right after the save    {fresh:8.2f} ms  ({fresh / parse:.2f} x)")
    print(f"  module update, caching off            {uncached:8.2f} ms  ({uncached / parse:.2f} x)")
    with tempfile.TemporaryDirectory() as tmp:
        lines, rows = load_figures(pathlib.Path(tmp))
    print(f"loading {MODULES} modules of {lines} lines, median of {LOAD_RUNS} fresh processes, "
          f"collector on:")
    for cold in (True, False):
        state = "cold" if cold else "warm"
        plain = rows[("plain", cold)]
        print(f"  {state}: plain imports                 {plain:8.2f} ms")
        for mode, label in (("registry", "registry, plain compile"),
                            ("cached", "registry, bytecode cache")):
            ours = rows[(mode, cold)]
            print(f"  {state}: {label:26s} {ours:8.2f} ms  ({ours / plain:.2f} x)")


if __name__ == "__main__":
    main()
