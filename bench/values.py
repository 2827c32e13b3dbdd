"""The value kinds at work beside the interpreter work they are measured against, in one run with
the garbage collector on, as in a real program.

Usage: /usr/bin/python3 bench/values.py [build-dir] [--large]

1. A body change of one function, applied to a module of 2,000 and of 20,000 lines: building the
   live tree and the tree of the changed copy, comparing them, and executing the one Update
   (parsing excluded: the source model's symbol tables of both versions are built beforehand),
   against `ast.parse` of that module's text. The goal is a tenth of the parse, and a ratio that
   does not grow with the module's size beyond what the parse does.
2. Building both trees of a module that holds a list of N dicts and a dict of N entries, against
   `copy.deepcopy` of that data, for N = 10,000 and 100,000 (and 1,000,000 with --large): the goal
   is at most the deep copy, and ten times the data in at most eleven times the time.

Every figure is the median of several runs; the measured steps take turns, so that a change in
the machine's load falls on all of them alike.
"""
import ast
import builtins
import copy
import gc
import importlib.util
import pathlib
import statistics
import sys
import tempfile
import time
import types

build = pathlib.Path(next((a for a in sys.argv[1:] if not a.startswith("--")), "build")).resolve()
root = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(build / "python"), str(root / "tests" / "fixtures" / "objects")]

import symbols  # noqa: E402
from tolvane.tolcore import source_index  # noqa: E402

RUNS = 9


def medians_ms(*steps, runs=RUNS):
    times = [[] for _ in steps]
    for _ in range(runs):
        for step, spent in zip(steps, times):
            start = time.perf_counter()
            step()
            spent.append((time.perf_counter() - start) * 1e3)
    return [statistics.median(spent) for spent in times]


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def table(path, name, folder):
    index = source_index.SourceIndex(types.SimpleNamespace(root=folder))
    node = index.add(path, name)
    node.preprocess()
    node.process()
    return index, node.symbol


def module_text(lines):
    """Functions of ten lines with a constant between every ten of them."""
    parts = []
    for i in range(lines // 10):
        if i % 10 == 0:
            parts.append(f"LIMIT_{i} = {i}\n")
        parts.append(f"def handler_{i}(value, scale={i}):\n    \"\"\"Handles {i}.\"\"\"\n"
                     f"    total = value * scale\n    for step in range(3):\n"
                     f"        total += step\n    if total > {i}:\n        return total\n"
                     f"    return -total\n\n")
    return "".join(parts)


def body_change(folder, lines):
    old = module_text(lines)
    target = f"handler_{lines // 20}"
    new = old.replace(f"def {target}(value, scale={lines // 20}):\n    \"\"\"Handles {lines // 20}.\"\"\"\n"
                      f"    total = value * scale\n",
                      f"def {target}(value, scale={lines // 20}):\n    \"\"\"Handles {lines // 20}.\"\"\"\n"
                      f"    total = value * scale * 2\n")
    assert new != old
    name = f"bench_body_{lines}"
    path = folder / f"{name}.py"
    path.write_text(old)
    live = load(path, name)
    keep_old = table(path, name, folder / f"old{lines}")
    path.write_text(new)
    sandbox = load(path, name)
    keep_new = table(path, name, folder / f"new{lines}")
    trees = {}

    def build_trees():
        trees["live"] = symbols.module_node(live, path, keep_old[1])
        trees["live"].process()
        trees["new"] = symbols.module_node(sandbox, path, keep_new[1])
        trees["new"].process()

    def compare():
        trees["actions"] = trees["live"].compare(trees["new"])

    def execute():
        applied = []
        for action in trees["actions"]:
            action.execute(applied)
        trees["applied"] = applied

    def step_all():
        build_trees()
        compare()
        execute()
        undo()

    def undo():
        for action in reversed(trees.get("applied", [])):
            action.rollback()
        trees["applied"] = []

    build_trees()
    compare()
    assert [str(a) for a in trees["actions"]] == [f"Update Function: {name}.{target}"], \
        [str(a) for a in trees["actions"]][:5]

    times = {"build": [], "compare": [], "execute": [], "parse": []}
    for _ in range(RUNS):
        for label, step in (("parse", lambda: ast.parse(old)), ("build", build_trees),
                            ("compare", compare), ("execute", execute)):
            start = time.perf_counter()
            step()
            times[label].append((time.perf_counter() - start) * 1e3)
        undo()
    figures = {label: statistics.median(spent) for label, spent in times.items()}
    figures["total"] = figures["build"] + figures["compare"] + figures["execute"]
    del step_all
    return figures


def data_module(folder, size):
    name = f"bench_data_{size}"
    path = folder / f"{name}.py"
    path.write_text(f"RECORDS = [{{'id': i, 'name': 'item', 'tags': ['a', 'b']}} for i in range({size})]\n"
                    f"INDEX = {{f'key{{i}}': i for i in range({size})}}\n")
    live = load(path, name)
    sandbox = load(path, name)
    keep = table(path, name, folder / f"data{size}")

    def build_trees():
        for module in (live, sandbox):
            node = symbols.module_node(module, path, keep[1])
            node.process()

    data = (live.RECORDS, live.INDEX)
    node = symbols.module_node(live, path, keep[1])
    node.process()
    assert len(node["RECORDS"].children) == size and len(node["INDEX"].children) == size
    del node
    runs = 3 if size >= 1_000_000 else RUNS
    copy.deepcopy(data)  # once each before the timed runs: the heap grows to the size needed
    build_trees()
    copying, building = medians_ms(lambda: copy.deepcopy(data), build_trees, runs=runs)
    return copying, building


def main():
    assert gc.isenabled()
    builtins.__zt_core__ = symbols.Engine()
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        sys.path.insert(0, tmp)
        print("1. A function body change, parsing excluded, against ast.parse of the module")
        print(f"   {'lines':>7} {'parse':>9} {'trees':>9} {'compare':>9} {'execute':>9}"
              f" {'total':>9} {'ratio':>7}")
        ratios = {}
        for lines in (2_000, 20_000):
            f = body_change(folder, lines)
            ratios[lines] = f["total"] / f["parse"]
            print(f"   {lines:>7} {f['parse']:>7.2f}ms {f['build']:>7.2f}ms {f['compare']:>7.2f}ms"
                  f" {f['execute']:>7.2f}ms {f['total']:>7.2f}ms {ratios[lines]:>7.3f}")
        print(f"   goal: ratio at most 0.100; growth of the ratio with size "
              f"{ratios[20_000] / ratios[2_000]:.2f}x")

        print("2. Both trees of a list of N dicts and a dict of N entries, against copy.deepcopy")
        print(f"   {'N':>9} {'deepcopy':>10} {'trees':>10} {'ratio':>7}")
        sizes = (10_000, 100_000) + ((1_000_000,) if "--large" in sys.argv else ())
        built = {}
        for size in sizes:
            copying, building = data_module(folder, size)
            built[size] = building
            print(f"   {size:>9} {copying:>8.1f}ms {building:>8.1f}ms {building / copying:>7.2f}")
        for small, large in zip(sizes, sizes[1:]):
            print(f"   {large // small}x the data: {built[large] / built[small]:.2f}x the time "
                  f"(goal: at most 11x)")
    del builtins.__zt_core__


if __name__ == "__main__":
    main()
