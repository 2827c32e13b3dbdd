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


def model_figures(folder, lines, runs):
    text = generated_module(lines)
    path = folder / f"generated_{lines}.py"
    path.write_text(text)
    parse_time = best(lambda: ast.parse(text), runs)
    tree = ast.parse(text)
    index = source_index.SourceIndex()

    def build():
        node = index.add(str(path), f"generated_{lines}")
        real_compile = builtins.compile
        builtins.compile = lambda *args, **kwargs: tree
        try:
            start = time.perf_counter()
            node.preprocess()
            node.process()
            return time.perf_counter() - start
        finally:
            builtins.compile = real_compile

    build_time = min(build() for _ in range(runs))
    return parse_time, build_time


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
            parse_time, build_time = model_figures(folder, lines, runs)
            per_line[lines] = build_time / lines
            print(f"  {lines:6d} lines: parse {parse_time * 1e3:8.2f} ms, build "
                  f"{build_time * 1e3:8.2f} ms, build/parse {build_time / parse_time:5.2f} "
                  f"(goal <= 0.50)")
        print(f"  per-line cost at 20,000 / at 2,000: {per_line[20000] / per_line[2000]:5.2f} "
              f"(goal <= 1.20)")
        print("source index: importers and referrers queries")
        costs = {}
        for modules in (1000, 10000):
            index = index_of(folder, modules)
            costs[modules] = query_time(index, modules, 20)
            print(f"  {modules:6d} modules: {costs[modules] * 1e6:8.2f} us per query pair")
        print(f"  cost at 10,000 / at 1,000: {costs[10000] / costs[1000]:5.2f} (goal <= 1.50)")


if __name__ == "__main__":
    main()
