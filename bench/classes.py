"""A method body change in a class of 200 methods, in a 20,000-line module, beside `ast.parse`
of the same module, with the garbage collector on as in a real program.

Usage: /usr/bin/python3 bench/classes.py [build-dir]

Measured is what the object tree and the class kinds do for the change once the saved text has
run in its sandbox and its symbol table is built (parsing excluded): the live tree and the new
tree built, compared, and the one in-place update of the method executed. Goal: at most a tenth
of the parse. The steps take turns within one run and every figure is a median, so that a change
in the machine's load falls on all of them alike.
"""
import ast
import gc
import pathlib
import statistics
import sys
import tempfile
import textwrap
import time
import types

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
root = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(build / "python"), str(root / "bench"),
                str(root / "tests" / "fixtures" / "module"),
                str(root / "tests" / "fixtures" / "objects")]

from engine import Engine  # noqa: E402
from module_update import function  # noqa: E402 (the same module-level functions)
import symbols  # noqa: E402

RUNS = 9
LINES = 20_000
METHODS = 200
CHANGED = 7


def method(i, changed):
    result = f"return self.size * 2 + {i}" if changed else f"return self.size + {i}"
    return textwrap.indent(textwrap.dedent(f"""\
        def m{i}(self, y=1):
            \"\"\"Method {i}.\"\"\"
            total = 0
            for step in range(y):
                total += step * self.size
            if total > {i}:
                total -= {i}
            {result}

        """), "    ")


def module_text(changed):
    """Module-level functions, then the class, about LINES lines in all."""
    klass = "class Big:\n    size = 1\n\n" + "".join(
        method(i, changed and i == CHANGED) for i in range(METHODS))
    parts = ["import os\nfrom os.path import join\n\nLIMIT = 10\n\n"]
    i = 0
    while sum(p.count("\n") for p in parts) + klass.count("\n") < LINES:
        parts.append(function(i))
        i += 1
    return "".join(parts) + klass


def table_of(folder, path, version):
    """The symbol table of the file's current text, from an index of its own."""
    from tolvane.tolcore import source_index
    index = source_index.SourceIndex(types.SimpleNamespace(root=folder / ".indexes" / version))
    node = index.add(path, "big")
    node.preprocess()
    node.process()
    return index, node.symbol


def figures(folder):
    assert gc.isenabled()
    path = folder / "big.py"
    texts = [module_text(False), module_text(True)]
    versions = []
    for n, text in enumerate(texts):
        path.write_text(text)
        index, table = table_of(folder, path, str(n))
        versions.append((text, index, table, symbols.load(path, "big")))
    path.write_text(texts[0])
    sys.path.insert(0, str(folder))
    engine = Engine(folder).publish()
    module, live = engine.import_file(path, "big")
    live.set_symbol(versions[0][2])
    method_object = module.Big.m7
    at = [0]

    def apply():
        """Both trees, the comparison and the actions; the times of the three steps."""
        fresh = versions[1 - at[0]]
        start = time.perf_counter()
        live.process()
        new = symbols.module_node(fresh[3], path, fresh[2])
        new.process()
        built = time.perf_counter()
        actions = live.compare(new)
        compared = time.perf_counter()
        applied = []
        for action in actions:
            action.execute(applied)
        done = time.perf_counter()
        assert [str(a) for a in actions] == ["Update Method: big.Big.m7"]
        at[0] = 1 - at[0]
        live.set_symbol(fresh[2])
        assert module.Big.m7 is method_object
        assert module.Big().m7() == (1 * 2 + 7 if at[0] else 1 + 7)
        return [(b - a) * 1e3 for a, b in ((start, built), (built, compared), (compared, done))]

    def parse():
        start = time.perf_counter()
        ast.parse(texts[at[0]], str(path))
        return (time.perf_counter() - start) * 1e3

    parsed, steps = [], []
    for _ in range(RUNS):
        parsed.append(parse())
        steps.append(apply())
    Engine.withdraw()
    medians = [statistics.median(s[i] for s in steps) for i in range(3)]
    total = statistics.median(sum(s) for s in steps)
    return texts[0].count("\n"), statistics.median(parsed), medians, total


def main():
    with tempfile.TemporaryDirectory() as tmp:
        lines, parse, (build_ms, compare_ms, execute_ms), total = figures(pathlib.Path(tmp))
    print(f"method body change in a class of {METHODS} methods, {lines}-line module, "
          f"median of {RUNS} runs, collector on:")
    print(f"  ast.parse of the module            {parse:8.2f} ms")
    print(f"  building both trees                {build_ms:8.2f} ms")
    print(f"  comparing them                     {compare_ms:8.2f} ms")
    print(f"  executing the update               {execute_ms:8.2f} ms")
    print(f"  all three (parsing excluded)       {total:8.2f} ms  ({total / parse:.3f} x parse, "
          f"goal at most 0.1)")


if __name__ == "__main__":
    main()
