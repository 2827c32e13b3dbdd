"""Cost of the source model and of the source index queries, side by side in one run.

Usage: /usr/bin/python3 bench/source_model.py [build-dir]

1. On a generated module of functions, classes, methods, decorators and properties, at 2,000
   and at 20,000 lines: building the node and symbol trees from the parsed tree (both passes
   over a module node, the parse itself replaced by the tree parsed beforehand) against
   `ast.parse` of the same text; and the growth of the per-line cost from 2,000 to 20,000.
2. The importers and referrers queries on indexes of 1,000 and of 10,000 modules.

Every figure is the best of several runs.
"""
import ast
import builtins
import os
import pathlib
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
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


def model_figures(folder, lines, runs):
    """(parse, build) in two regimes, each the best of `runs`:
    warm:  one parsed tree built again and again, the previous nodes freed each time, so the
           tree and the reused memory stay in the processor's caches;
    fresh: each round parses the text and builds from that new tree at once, as a reload does,
           with every tree and node kept alive, so nothing is reused from an earlier round."""
    text = generated_module(lines)
    path = folder / f"generated_{lines}.py"
    path.write_text(text)
    name = f"generated_{lines}"
    index = source_index.SourceIndex()
    tree = ast.parse(text)
    warm_parse = best(lambda: ast.parse(text), runs)
    warm_build = float("inf")
    for _ in range(runs):
        elapsed, _node = build_time(index, path, name, tree)
        warm_build = min(warm_build, elapsed)
    kept = []
    fresh_parse = fresh_build = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        tree = ast.parse(text)
        fresh_parse = min(fresh_parse, time.perf_counter() - start)
        elapsed, node = build_time(index, path, name, tree)
        fresh_build = min(fresh_build, elapsed)
        kept.append((tree, node))
    return {"warm": (warm_parse, warm_build), "fresh": (fresh_parse, fresh_build)}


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


def query_time(index, modules, runs):
    picks = range(0, modules - 1, max(1, modules // 100))
    tables = [index.find_symbol_by_name(f"m{i}") for i in picks]
    names = [f"m{i}.value{i}" for i in picks]
    assert all(len(index.referrers_of(n)) == 1 for n in names)
    assert all(len(index.importers_of(t)) == 1 for t in tables)

    def queries():
        for name, table in zip(names, tables):
            index.referrers_of(name)
            index.importers_of(table)

    return best(queries, runs) / len(names)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        print("source model: building node and symbol trees vs ast.parse")
        per_line = {}
        for lines, runs in ((2000, 20), (20000, 5)):
            for regime, (parse_time, build_time_) in model_figures(folder, lines, runs).items():
                per_line[lines, regime] = build_time_ / lines
                print(f"  {lines:6d} lines, {regime}: parse {parse_time * 1e3:8.2f} ms, build "
                      f"{build_time_ * 1e3:8.2f} ms, build/parse "
                      f"{build_time_ / parse_time:5.2f} (goal <= 0.50)")
        for regime in ("warm", "fresh"):
            growth = per_line[20000, regime] / per_line[2000, regime]
            print(f"  per-line build cost at 20,000 / at 2,000, {regime}: {growth:5.2f} "
                  f"(goal <= 1.20)")
        print("source index: importers and referrers queries")
        costs = {}
        for modules in (1000, 10000):
            index = index_of(folder, modules)
            costs[modules] = query_time(index, modules, 200)
            print(f"  {modules:6d} modules: {costs[modules] * 1e6:8.2f} us per query pair")
        print(f"  cost at 10,000 / at 1,000: {costs[10000] / costs[1000]:5.2f} (goal <= 1.50)")


if __name__ == "__main__":
    main()
