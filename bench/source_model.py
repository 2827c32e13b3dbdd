"""Cost of the source model and of the source index queries, side by side in one run.

Usage: /usr/bin/python3 bench/source_model.py [build-dir] [--stdlib]

1. On a generated module of functions, classes, methods, decorators and properties, at 2,000
   and at 20,000 lines: building the node and symbol trees from the parsed tree (both passes
   over a module node, the parse itself replaced by the tree parsed beforehand) against
   `ast.parse` of the same text; and the growth of the per-line cost from 2,000 to 20,000.
2. The importers and referrers queries on indexes of 1,000 and of 10,000 modules.

Every figure is the best of several runs.

With --stdlib it processes instead every file of the interpreter's standard library (both
passes, no cache) and checks the span of every function and class definition of the model against
the syntax tree: the first line (first decorator), the `def`/`class` line and the last line must be
those of a definition of that qualified name. It reports files, failures, definitions, wrong spans.
"""
import ast
import builtins
import gc
import os
import pathlib
import sys
import sysconfig
import tempfile
import time

arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
build = pathlib.Path(arguments[0] if arguments else "build").resolve()
sys.path.insert(0, str(build / "python"))

from tolvane.tolcore import environ, source_index  # noqa: E402

environ.env.caching = False


def generated_module(lines):
    out = []
    i = 0
    while len(out) < lines:
        out += [f"@decorator_{i % 3}", f"def func_{i}(a, b=1, *args, c, **kw):",
                "    x = a + b", f"    return x * {i}", ""]
        out += [f"class Klass{i}(Base):", f'    """Doc {i}."""', f"    attr = {i}", "",
                f"    def method_{i}(self, y):", "        return self.attr + y", "",
                "    @property", f"    def prop_{i}(self):", "        return self._p", "",
                f"    @prop_{i}.setter", f"    def prop_{i}(self, v):", "        self._p = v", "",
                "    @staticmethod", "    def stat(a, b):", "        return a - b", ""]
        i += 1
    return "\n".join(out[:lines]) + "\n"


def best(fn, runs):
    result = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        result = min(result, time.perf_counter() - start)
    return result


def build_time(index, path, name, tree):
    """Both passes over a new module node, with the parse replaced by `tree`."""
    node = index.add(str(path), name)
    real_compile = builtins.compile
    builtins.compile = lambda *args, **kwargs: tree
    try:
        start = time.perf_counter()
        node.preprocess()
        node.process()
        return time.perf_counter() - start, node
    finally:
        builtins.compile = real_compile


def model_figures(folder, sizes, rounds):
    """{(lines, regime): (parse, build)}, each the best of `rounds`, in two regimes:
    warm:  one parsed tree built again and again, the previous nodes freed each time, so the
           tree and the reused memory stay in the processor's caches as far as they fit;
    fresh: each round parses the text and builds from that new tree at once, as a reload does,
           with every tree and node of the round kept alive, so nothing is reused.
    The sizes take turns within each round, so that a busy machine slows them alike, and the
    collector does not run while a step is timed."""
    prepared = {}
    for lines in sizes:
        text = generated_module(lines)
        path = folder / f"generated_{lines}.py"
        path.write_text(text)
        prepared[lines] = (text, path, f"generated_{lines}", source_index.SourceIndex(),
                           ast.parse(text))
    result = {(lines, regime): [float("inf")] * 2 for lines in sizes
              for regime in ("warm", "fresh")}

    def keep_best(key, parse_time, build_time_):
        entry = result[key]
        entry[0], entry[1] = min(entry[0], parse_time), min(entry[1], build_time_)

    gc.disable()
    try:
        for _ in range(rounds):
            gc.collect()
            for lines in sizes:
                text, path, name, index, tree = prepared[lines]
                start = time.perf_counter()
                ast.parse(text)
                parse_time = time.perf_counter() - start
                # The first build brings the tree back into the caches; the second is timed.
                for _ in range(2):
                    elapsed, node = build_time(index, path, name, tree)
                    del node
                keep_best((lines, "warm"), parse_time, elapsed)
                start = time.perf_counter()
                fresh_tree = ast.parse(text)
                parse_time = time.perf_counter() - start
                elapsed, node = build_time(index, path, name, fresh_tree)
                keep_best((lines, "fresh"), parse_time, elapsed)
                del node, fresh_tree
    finally:
        gc.enable()
    return result


def index_of(folder, modules):
    """An index of `modules` processed modules in a chain: each star-imports the one before it,
    imports that one's value under another name and defines its own."""
    root = folder / f"index_{modules}"
    root.mkdir()
    index = source_index.SourceIndex()
    for i in range(modules):
        p = root / f"m{i}.py"
        head = f"from m{i - 1} import *\nfrom m{i - 1} import value{i - 1} as prev\n" if i else ""
        p.write_text(f"{head}value{i} = 1\n__all__ = ['value{i}']\n"
                     f"def f{i}():\n    return value{i}\n")
        node = index.add(str(p), f"m{i}")
        node.preprocess()
        node.process()
    return index


def query_time(indexes, rounds):
    """{modules: seconds per query pair}, the best of `rounds`, the indexes taking turns."""
    prepared = {}
    for modules, index in indexes.items():
        picks = range(0, modules - 1, max(1, modules // 100))
        tables = [index.find_symbol_by_name(f"m{i}") for i in picks]
        names = [f"m{i}.value{i}" for i in picks]
        assert all(len(index.referrers_of(n)) == 1 for n in names)
        assert all(len(index.importers_of(t)) == 1 for t in tables)
        prepared[modules] = (index, list(zip(names, tables)))
    result = dict.fromkeys(indexes, float("inf"))
    for _ in range(rounds):
        for modules, (index, pairs) in prepared.items():
            start = time.perf_counter()
            for name, table in pairs:
                index.referrers_of(name)
                index.importers_of(table)
            result[modules] = min(result[modules], (time.perf_counter() - start) / len(pairs))
    return result


ACCESSORS = {"fget": "getter", "fset": "setter", "fdel": "deleter"}


def definition_lines(tree):
    """{qualified name: [(first line, def line, last line)]} of every def and class."""
    found = {}

    def visit(node, path):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.ClassDef)):
                qualified = path + (child.name,)
                first = child.decorator_list[0].lineno if child.decorator_list else child.lineno
                role = next((d.attr for d in child.decorator_list if isinstance(d, ast.Attribute)
                             and d.attr in ACCESSORS.values()), "getter")
                found.setdefault(".".join(qualified), []).append(
                    (role, (first, child.lineno, child.end_lineno)))
                visit(child, qualified)
            else:
                visit(child, path)

    visit(tree, ())
    return found


def standard_library_check():
    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    files = sorted(root.rglob("*.py"))
    index = source_index.SourceIndex()
    failures, definitions, wrong = [], 0, []
    start = time.perf_counter()
    for path in files:
        parts = list(path.relative_to(root).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts.pop()
        try:
            node = index.add(str(path), ".".join(parts))
            node.preprocess()
            node.process()
        except Exception as error:  # noqa: BLE001 - every failure is a finding
            failures.append(f"{path}: {error!r}")
            continue
        expected = definition_lines(node.node)
        for name, symbol in node.symbol.relative_descendants.items():
            if symbol.kind not in ("Function", "Class"):
                continue
            definitions += 1
            # Property accessors stand below the property as fget, fset and fdel.
            parts = name.split(".")
            role = ACCESSORS.get(parts[-1])
            key = ".".join(p for p in parts if p not in ACCESSORS)
            lines = [lines for r, lines in expected.get(key, []) if role is None or r == role]
            span = symbol.span
            if (span.start_line, span.def_line, span.end_line) not in lines:
                wrong.append(f"{path}: {name}")
    elapsed = time.perf_counter() - start
    print(f"standard library {root}: {len(files)} files, {len(failures)} failures, "
          f"{definitions} definitions, {len(wrong)} wrong spans, {elapsed:.1f} s")
    for line in (failures + wrong)[:20]:
        print("  " + line)


def main():
    if "--stdlib" in sys.argv:
        standard_library_check()
        return
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        print("source model: building node and symbol trees vs ast.parse")
        sizes = (2000, 20000)
        figures = model_figures(folder, sizes, 15)
        for lines in sizes:
            for regime in ("warm", "fresh"):
                parse_time, build_time_ = figures[lines, regime]
                print(f"  {lines:6d} lines, {regime}: parse {parse_time * 1e3:8.2f} ms, build "
                      f"{build_time_ * 1e3:8.2f} ms, build/parse "
                      f"{build_time_ / parse_time:5.2f} (goal <= 0.50)")
        for regime in ("warm", "fresh"):
            per_line = {lines: figures[lines, regime][1] / lines for lines in sizes}
            parse_per_line = {lines: figures[lines, regime][0] / lines for lines in sizes}
            print(f"  per-line build cost at 20,000 / at 2,000, {regime}: "
                  f"{per_line[20000] / per_line[2000]:5.2f} (goal <= 1.20); the parse's own: "
                  f"{parse_per_line[20000] / parse_per_line[2000]:5.2f}")
        print("source index: importers and referrers queries")
        costs = query_time({modules: index_of(folder, modules) for modules in (1000, 10000)}, 300)
        for modules, cost in costs.items():
            print(f"  {modules:6d} modules: {cost * 1e6:8.2f} us per query pair")
        print(f"  cost at 10,000 / at 1,000: {costs[10000] / costs[1000]:5.2f} (goal <= 1.50)")


if __name__ == "__main__":
    main()
