"""The object tree's two costly steps beside the interpreter work they are measured against.

Usage: /usr/bin/python3 bench/objects_tree.py [build-dir]

1. Comparing the live and the new tree of a 5,000-name module, against `ast.parse` of that
   module's source. The module binds its names by from-imports, so that the one kind built so
   far (foreign names) mirrors every one of them; the figure is provisional until the kinds of
   values, functions and classes exist. Reported: building both trees, comparing them, and the
   two together, each beside the parse.
2. One deep update on a heap of a million objects, against a bare `gc.get_referrers` call for the
   same object on the same heap, with 0, 1, 3 and 10 class namespaces holding the object (as
   methods are held by their classes); its execution and its rollback, each and together.

Every figure is the median of several runs made in this one invocation; the measured steps take
turns, so that a change in the machine's load falls on all of them alike.
"""
import ast
import builtins
import gc
import pathlib
import statistics
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
root = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(build / "python"), str(root / "tests" / "fixtures" / "objects")]

import symbols  # noqa: E402
from tolvane.tolcore.objects import base  # noqa: E402

NAMES = 5000
RUNS = 15


def medians_ms(*steps):
    """The median time of each step; the steps take turns, so that a change in the machine's
    load falls on all of them alike."""
    times = [[] for _ in steps]
    for _ in range(RUNS):
        for step, spent in zip(steps, times):
            start = time.perf_counter()
            step()
            spent.append((time.perf_counter() - start) * 1e3)
    return [statistics.median(spent) for spent in times]


def tree_figures(folder):
    values = folder / "bench_values.py"
    values.write_text("".join(f"v{i} = {i}\n" for i in range(NAMES)))
    source = "".join(f"from bench_values import v{i}\n" for i in range(NAMES))
    path = folder / "bench_module.py"
    path.write_text(source)
    sys.path.insert(0, str(folder))
    engine = symbols.Engine()
    builtins.__zt_core__ = engine
    table = symbols.table_of(path, "bench_module")
    live = symbols.load(path, "bench_module")
    new = symbols.load(path, "bench_module")
    new.v7 = "changed"

    def build_both():
        trees = []
        for module in (live, new):
            node = symbols.module_node(module, path, table)
            node.process()
            trees.append(node)
        return trees

    live_tree, new_tree = build_both()
    assert len(live_tree.children) == NAMES
    assert [str(a) for a in live_tree.compare(new_tree)] == ["Update Foreigner: bench_module.v7"]

    parse, building, comparing = medians_ms(lambda: ast.parse(source), build_both,
                                            lambda: live_tree.compare(new_tree))
    del builtins.__zt_core__
    return parse, building, comparing


class Slot:
    def __init__(self, value):
        self.value = value


CLASS_ROWS = (0, 1, 3, 10)


def deep_update_figures():
    """For each number of classes: the medians of get_referrers, execute, rollback and the two
    together, in milliseconds."""
    def old():
        pass

    def new():
        pass

    heap = [[i] for i in range(1_000_000)]
    holders = {"direct": old}
    slots = [Slot(old) for _ in range(10)]

    def timed(step):
        start = time.perf_counter()
        step()
        return (time.perf_counter() - start) * 1e3

    rows = {}
    for count in CLASS_ROWS:
        classes = [type(f"Holder{i}", (), {"method": old}) for i in range(count)]
        bare, execute, rollback, both = [], [], [], []
        for _ in range(RUNS):  # the steps take turns
            bare.append(timed(lambda: gc.get_referrers(old)))
            update = base.Object.DeepUpdate(obj=base.Foreigner(None, old, "old"),
                                            new_obj=base.Foreigner(None, new, "new"))
            execute.append(timed(lambda: update.execute([])))
            assert holders["direct"] is new and slots[0].value is new
            assert all(cls.method is new for cls in classes)
            rollback.append(timed(update.rollback))
            both.append(execute[-1] + rollback[-1])
        assert holders["direct"] is old and all(cls.method is old for cls in classes)
        rows[count] = [statistics.median(times) for times in (bare, execute, rollback, both)]
        del classes
    del heap
    return rows


def main():
    with tempfile.TemporaryDirectory() as tmp:
        parse, building, comparing = tree_figures(pathlib.Path(tmp))
    print(f"{NAMES}-name module, median of {RUNS} runs:")
    print(f"  ast.parse of the source          {parse:8.2f} ms")
    print(f"  building both trees              {building:8.2f} ms  ({building / parse:.2f} x parse)")
    print(f"  comparing the two trees          {comparing:8.2f} ms  ({comparing / parse:.2f} x parse)")
    both = building + comparing
    print(f"  building and comparing           {both:8.2f} ms  ({both / parse:.2f} x parse)")
    print(f"deep update on a heap of a million objects, median of {RUNS} runs, in ms and as a "
          f"multiple of one gc.get_referrers:")
    print("  classes   get_referrers     execute            rollback           both")
    for count, (bare, execute, rollback, both) in deep_update_figures().items():
        print(f"  {count:7d}   {bare:8.2f}     {execute:8.2f} ({execute / bare:4.2f} x)"
              f"   {rollback:8.2f} ({rollback / bare:4.2f} x)   {both:8.2f} ({both / bare:4.2f} x)")


if __name__ == "__main__":
    main()
