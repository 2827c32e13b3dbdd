"""Module nodes, their symbol tables and the "sources" cache, import linking and the index."""
import logging
import os
import pickle
import pickletools
import textwrap

import pytest

from source_model_helpers import build_text, new_index, stored_entries
from tolvane.tolcore import environ
from tolvane.tolcore import source_index as si
from tolvane.tolcore import source_model as sm
from tolvane.tolcore.utils import logger_module


def write(folder, relative, text):
    path = folder / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text))
    return path


def add_all(index, folder, modules):
    """Adds and preprocesses {dotted name: relative path}, in order."""
    nodes = {}
    for name, relative in modules.items():
        nodes[name] = index.add(folder / relative, name)
        nodes[name].preprocess()
    return nodes


@pytest.fixture
def caching():
    saved = environ.env.caching
    yield
    environ.env.caching = saved


# -- the module node -------------------------------------------------------------------------


def test_module_node_fields(tmp_path):
    node = build_text(tmp_path, "x = 1\n", module_name="pkg.sub.mod")
    assert (node.name, node.full_name, str(node), node.module_name) == (
        "mod", "pkg.sub.mod", "pkg.sub.mod", "pkg.sub.mod")
    assert node.module is node and node.parent is None and not node.processing
    span = node.span
    assert (span.start_line, span.def_line, span.body_start_line, span.end_line) == (1, 1, 1, 1)
    assert span.full_lines == ["x = 1\n"] and span.full_source == "x = 1\n"
    table = node.symbol
    assert type(table) is si.ModuleNode.SymbolType
    # The text is the file's own: a line of blanks inside a string stays as the interpreter
    # reads it. Only a file whose every line is indented loses the common margin.
    index = new_index()
    for text, full_source in [('X = """a\n    \nb"""\n', 'X = """a\n    \nb"""\n'),
                              ("  # one\n\n    # two\n", "# one\n\n  # two\n")]:
        path = tmp_path / "margin.py"
        path.write_text(text)
        assert index.add(path, "margin").span.full_source == full_source
    assert (table.kind, table.full_name, table.name, table.path) == (
        "Module", "pkg.sub.mod", "mod", node.path)
    assert table.span is node.span and not table.from_cache


def test_module_node_equality_and_empty_file(tmp_path):
    a = build_text(tmp_path, "", module_name="m")
    index = new_index()
    other = index.add(write(tmp_path, "other/m.py", "y = 2\n"), "m")
    assert a == other and hash(a) == hash(other)
    assert a != a.symbol and a != "m" and a.span.end_line == 0


@pytest.mark.parametrize("file, level, expected", [
    ("pkg/sub/mod.py", 0, "pkg.sub.mod"), ("pkg/sub/mod.py", 1, "pkg.sub"),
    ("pkg/sub/mod.py", 2, "pkg"), ("pkg/sub/mod.py", 3, ""), ("pkg/sub/mod.py", 9, ""),
    ("pkg/sub/__init__.py", 1, "pkg.sub"), ("pkg/sub/__init__.py", 2, "pkg"),
    ("pkg/sub/__init__.py", 3, ""),
])
def test_resolve_relative(tmp_path, file, level, expected):
    name = "pkg.sub" if file.endswith("__init__.py") else "pkg.sub.mod"
    node = new_index().add(write(tmp_path, file, ""), name)
    assert node.resolve_relative(level) == expected


def test_a_main_module_run_with_dash_m_resolves_within_its_package(tmp_path):
    node = new_index().add(write(tmp_path, "pkg/sub/tool.py", ""), "__main__")
    assert node.resolve_relative(1) == ""
    node.package = "pkg.sub"
    assert [node.resolve_relative(n) for n in range(4)] == ["__main__", "pkg.sub", "pkg", ""]


def test_files_are_read_as_the_interpreter_reads_them(tmp_path):
    bom = tmp_path / "bom.py"
    bom.write_bytes(b"\xef\xbb\xbfx = 1\r\ny = '\xc3\xa9'\r\n")
    latin = tmp_path / "latin.py"
    latin.write_bytes(b"# -*- coding: latin-1 -*-\ns = '\xe9'\n")
    feed = tmp_path / "feed.py"
    feed.write_bytes(b"a = 'x\x0cy\x1cz'\nb = 2\n")
    index = new_index()
    nodes = add_all(index, tmp_path, {"bom": "bom.py", "latin": "latin.py", "feed": "feed.py"})
    assert nodes["bom"].read_lines() == ["x = 1\n", "y = 'é'\n"]
    assert nodes["bom"].symbol.get("y").span.start_line == 2
    assert nodes["latin"].read_lines()[1] == "s = 'é'\n"
    # Only line ends that the syntax tree counts split lines.
    assert nodes["feed"].symbol.get("b").span.start_line == 2
    assert len(nodes["feed"].read_lines()) == 2


def test_a_file_that_does_not_parse(tmp_path):
    index = new_index()
    node = index.add(write(tmp_path, "bad.py", "def f(:\n"), "bad")
    with pytest.raises(SyntaxError):
        node.preprocess()
    assert index.get(node.path) is node.symbol
    node.process()
    assert node.symbol.children == {} and not node.processing
    assert stored_entries(index) == []


def test_exports(tmp_path):
    def exports(text):
        return list(build_text(tmp_path, text).symbol.exports)

    assert exports("_x = 1\nimport os\ndef f(): pass\n") == ["_x", "f", "os"]
    assert exports("a = 1\nb = 2\n__all__ = ('a',)\n") == ["a", "b", "__all__"]
    assert exports("a = 1\nb = 2\n__all__ = ['a']\n__all__ += ['b']\n") == ["a"]
    assert exports("a = 1\nb = 2\nif x:\n    __all__ = ['a']\n") == ["a", "b", "__all__"]
    assert exports("a = 1\nb = 2\n__all__ = ['a']\n__all__ = ['b', 'missing']\n") == ["b"]
    # Only text constants name exports.
    assert exports("a = 1\n__all__ = ['a', 1, None, name, f'a']\n") == ["a"]


def test_submodules_are_members_of_their_package(tmp_path):
    write(tmp_path, "pkg/__init__.py", "")
    write(tmp_path, "pkg/sub.py", "")
    write(tmp_path, "pkg/early.py", "")
    index = new_index()
    early = index.add(tmp_path / "pkg/early.py", "pkg.early")
    early.preprocess()
    nodes = add_all(index, tmp_path, {"pkg": "pkg/__init__.py", "pkg.sub": "pkg/sub.py"})
    package = nodes["pkg"].symbol
    member = package.children["sub"]
    assert (member.kind, member.span.start_line, member.origin_name) == ("Foreigner", -1, "pkg.sub")
    assert member == nodes["pkg.sub"].symbol
    assert "early" not in package.children


# -- the "sources" cache ---------------------------------------------------------------------


SOURCE = """\
import os
password = "hunter2-secret"
check = lambda given: given == "hunter2-secret"

@decorator
def f(a, *b, c, **d):
    return 1

class C:
    @property
    def x(self):
        return 1

if __name__ == "__main__":
    main = 1
__all__ = ["f", "C"]
"""


def test_stored_state_is_plain_data_without_source_text(tmp_path):
    node = build_text(tmp_path, SOURCE)
    data = pickle.dumps(node.symbol.stored_state(), 5)
    opcodes = {op.name for op, _, _ in pickletools.genops(data)}
    assert not opcodes & {"GLOBAL", "STACK_GLOBAL", "REDUCE", "BUILD", "INST", "OBJ", "NEWOBJ"}
    assert b"hunter2" not in data and b"return 1" not in data


def test_stored_state_round_trip(tmp_path):
    node = build_text(tmp_path, SOURCE)
    original = node.symbol
    loaded = si.ModuleNode.SymbolType.from_stored_state(pickle.loads(pickle.dumps(
        original.stored_state(), 5)))
    assert type(loaded) is si.ModuleNode.SymbolType
    pairs = list(zip(original.descendants.values(), loaded.descendants.values()))
    assert len(pairs) == len(original.descendants) == 9
    for old, new in pairs:
        assert (type(new), new.full_name, new.kind, new.origin_name, new.in_main_guard) == (
            type(old), old.full_name, old.kind, old.origin_name, old.in_main_guard)
        assert new.parent == old.parent and new.parent.children[new.name] is new
        assert type(new.span) is type(old.span) and new.span.file_lines == []
    assert list(loaded.exports) == ["f", "C"] and loaded.exports["f"] is loaded.get("f")
    assert (loaded.references, loaded.imports) == (original.references, original.imports)
    assert (loaded.path, loaded.content_hash, loaded.mtime) == (
        original.path, original.content_hash, original.mtime)
    lines = node.read_lines()
    loaded.set_file_lines(lines)
    for old, new in pairs:
        assert new.span == old.span
    assert loaded.get("f").span.decorators == "@decorator"
    assert loaded.get("check").span.body_source == 'given == "hunter2-secret"'


def test_cache_reused_for_an_unchanged_file_and_rebuilt_for_a_changed_one(tmp_path):
    project = tmp_path / "project"
    index = new_index(project)
    path = write(tmp_path, "m.py", "def f(): pass\n")
    first = index.add(path, "m")
    first.preprocess()
    first.process()
    entries = stored_entries(index)
    assert [e.name for e in entries] == [first.symbol.path_hash + ".pkl"]
    assert entries[0].parent == project / ".tolvane" / "sources"
    # A later run of the same project takes the stored table.
    later = new_index(project)
    again = later.add(path, "m")
    again.preprocess()
    assert again.symbol.from_cache and again.processed and again.children == []
    assert later.get(path) is again.symbol
    assert again.symbol.get("f").span.full_source == "def f(): pass"
    with pytest.raises(AttributeError):
        again.node
    stamp = entries[0].stat().st_mtime_ns
    again.process()  # a stored table is complete: nothing is built or stored
    assert again.children == [] and entries[0].stat().st_mtime_ns == stamp
    # Saved again with the same content: still valid.
    os.utime(path, (1, 1))
    same = new_index(project).add(path, "m")
    same.preprocess()
    assert same.symbol.from_cache
    path.write_text("def g(): pass\n")
    changed = new_index(project).add(path, "m")
    changed.preprocess()
    assert not changed.symbol.from_cache and list(changed.symbol.children) == ["g"]
    changed.process()
    assert list(new_index(project).add(path, "m").load_cache().children) == ["g"]


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append((record.levelname, record.getMessage()))


@pytest.fixture
def collect(monkeypatch):
    """The engine logger's records, as (level name, message)."""
    collect = Collect()
    monkeypatch.setattr(logger_module.logger.inner_logger, "handlers",
                        [*logger_module.logger.inner_logger.handlers, collect])
    return collect


def stored_module(tmp_path, text):
    """A module m of `text`, processed: its project folder, its path and its entry file."""
    project = tmp_path / "project"
    path = write(tmp_path, "m.py", text)
    node = new_index(project).add(path, "m")
    node.preprocess()
    node.process()
    [entry] = stored_entries(node.source_index)
    return project, path, entry


def test_a_damaged_or_planted_entry_is_not_used(tmp_path, collect):
    project, path, entry = stored_module(tmp_path, "x = 1\n")

    marker = tmp_path / "planted"

    class Planted:
        def __reduce__(self):
            return (os.mkdir, (str(marker),))

    stored = pickle.loads(entry.read_bytes())

    def with_tree(tree, strings=None):
        return pickle.dumps({**stored, "table": tree, "strings": strings or stored["strings"]}, 5)

    damaged = [
        stored["table"][:-3],  # cut short
        stored["table"] + b"\x00",  # data after the table
        b"\x7f" + stored["table"][1:],  # a text position past the text table
        b"\xff" * 12,  # a number that does not end
    ]
    for data in (b"not a pickle", pickle.dumps({"type": "Symbol"}, 5), pickle.dumps(Planted()),
                 *map(with_tree, damaged), with_tree(stored["table"], ["Module"])):
        entry.write_bytes(data)
        fresh = new_index(project).add(path, "m")
        fresh.preprocess()
        assert not fresh.symbol.from_cache and list(fresh.symbol.children) == ["x"]
        assert collect.messages == [("WARNING", "(SourcesCache) Couldn't load sources")]
        collect.messages.clear()
    assert not marker.exists()


def test_a_stale_entry_is_dropped_before_its_tree_is_read(tmp_path, collect):
    project, path, entry = stored_module(tmp_path, "def f(): pass\n")
    state = pickle.loads(entry.read_bytes())
    entry.write_bytes(pickle.dumps({**state, "table": b"\xff" * 8}, 5))
    path.write_text("def g(): pass\n")
    fresh = new_index(project).add(path, "m")
    fresh.preprocess()
    # The file changed: the entry is stale, and its damaged tree is never looked at.
    assert not fresh.symbol.from_cache and list(fresh.symbol.children) == ["g"]
    assert collect.messages == []


@pytest.mark.parametrize("format", [None, 1, 2, "3", 10**30])
def test_an_entry_of_another_format_is_rebuilt_quietly(tmp_path, collect, format):
    # Stored by rules that made no symbol of an async def: read as it is, it would hide one.
    project, path, entry = stored_module(tmp_path, "async def f(): pass\n")
    state = pickle.loads(entry.read_bytes())
    assert isinstance(state["format"], int)
    old = {key: value for key, value in state.items() if key != "format"}
    if format is not None:
        old["format"] = format
    entry.write_bytes(pickle.dumps({**old, "table": b"\xff" * 8}, 5))
    fresh = new_index(project).add(path, "m")
    fresh.preprocess()
    assert not fresh.symbol.from_cache and list(fresh.symbol.children) == ["f"]
    fresh.process()
    assert collect.messages == []
    assert pickle.loads(entry.read_bytes())["format"] == state["format"]
    with pytest.raises(ValueError, match="format"):
        si.ModuleNode.SymbolType.from_stored_state(old)


def test_no_cache_while_caching_is_off(tmp_path, caching):
    environ.env.caching = False
    project = tmp_path / "project"
    path = write(tmp_path, "m.py", "x = 1\n")
    for _ in range(2):
        index = new_index(project)
        node = index.add(path, "m")
        node.preprocess()
        node.process()
        assert not node.symbol.from_cache
    assert not project.exists()


def test_an_index_without_an_engine_keeps_no_cache(tmp_path):
    index = si.SourceIndex()
    node = index.add(write(tmp_path, "m.py", "x = 1\n"), "m")
    node.preprocess()
    node.process()
    assert index.cache is None and node.load_cache() is None


# -- import linking --------------------------------------------------------------------------


PROJECT = {
    "pkg": ("pkg/__init__.py", """\
        from . import sub
        from .sub import helper
        __all__ = ['helper']
        """),
    "pkg.sub": ("pkg/sub.py", """\
        def helper():
            pass
        class Tool:
            attr = 1
        """),
    "app": ("app.py", """\
        import pkg.sub
        import pkg.sub as ps
        from pkg.sub import helper as h, Tool, missing
        from pkg import *
        from lib import util as u
        from lib import *
        import os.path as p
        import json
        from .. import nothing

        def main():
            return ps.Tool.inside
        value = ps.helper
        other = pkg.sub.Tool.attr
        """),
}


@pytest.fixture
def project(tmp_path):
    index = new_index()
    for name, (relative, text) in PROJECT.items():
        write(tmp_path, relative, text)
    nodes = add_all(index, tmp_path, {name: rel for name, (rel, _) in PROJECT.items()})
    nodes["app"].process()
    return index, nodes


def test_import_linking(project):
    index, nodes = project
    app = nodes["app"].symbol
    linked = {name: (s.full_name, s.kind, s.origin_name, s.span.start_line)
              for name, s in app.children.items()}
    assert linked == {
        "pkg": ("app.pkg", "Import", "pkg", 1),
        "ps": ("app.ps", "Import", "pkg.sub", 2),
        "h": ("app.h", "Foreigner", "pkg.sub.helper", 3),
        "Tool": ("app.Tool", "Foreigner", "pkg.sub.Tool", 3),
        # A name that the module binds outside its model's reach (in a loop, by `exec`): the
        # importer reads it from there, and follows the module's saves of it.
        "missing": ("pkg.sub.missing", "Foreigner", "pkg.sub.missing", 3),
        "helper": ("app.helper", "Foreigner", "pkg.sub.helper", 4),
        "u": ("lib.u", "Foreigner", "lib.u", 5),
        "p": ("os.path", "Import", "os.path", 7),
        "json": ("json", "Import", "json", 8),
        "main": ("app.main", "Function", "app.main", 11),
        "value": ("app.value", "Attribute", "app.value", 13),
        "other": ("app.other", "Attribute", "app.other", 14),
    }
    # The star import took the package's re-export of helper: a reference to both its names.
    assert app.references == {"pkg.sub.helper", "pkg.sub.Tool", "pkg.sub", "pkg.sub.Tool.attr",
                              "pkg.helper", "pkg.sub.missing"}
    assert app.imports == {"pkg"}
    # The imported modules were processed first; the package linked its own submodule.
    assert nodes["pkg.sub"].is_fully_processed() and nodes["pkg"].is_fully_processed()
    assert list(nodes["pkg"].symbol.children) == ["sub", "helper", "__all__"]
    assert nodes["pkg"].symbol.references == {"pkg.sub", "pkg.sub.helper"}


def test_importer_and_referrer_queries(project):
    index, nodes = project
    pkg, sub, app = (nodes[n].symbol for n in ("pkg", "pkg.sub", "app"))
    assert index.referrers_of("pkg.sub.helper") == [pkg, app]
    assert index.referrers_of("pkg.sub.Tool.attr") == [app]
    assert index.referrers_of("pkg.helper") == [app]
    assert index.referrers_of("pkg.sub.Tool.inside") == []
    assert index.referrers_of("pkg") == []
    assert index.importers_of(pkg) == {app}
    assert index.importers_of(sub) == set()


def test_import_cycles_finish_both_modules(tmp_path):
    write(tmp_path, "a.py", "from b import g\ndef f(): pass\n")
    write(tmp_path, "b.py", "from a import f\ndef g(): pass\nlate = 1\n")
    index = new_index()
    nodes = add_all(index, tmp_path, {"a": "a.py", "b": "b.py"})
    nodes["a"].process()
    a, b = nodes["a"].symbol, nodes["b"].symbol
    assert list(a.children) == ["g", "f"] and a.children["g"].origin_name == "b.g"
    # b, processed inside a, was cut at its import of a.
    assert list(b.children) == ["g", "late"]
    assert not nodes["a"].processing and not nodes["b"].processing
    nodes["b"].process()
    assert list(b.children) == ["f", "g", "late"]
    assert index.referrers_of("a.f") == [b] and index.referrers_of("b.g") == [a]


def test_a_module_cut_by_an_import_cycle_is_completed_for_the_dependency_queries(tmp_path):
    # b is processed inside a's pass and cut at its import of a: asked who refers to a's
    # names, the index completes b first, so a change of a's TAG reaches b's copy of it.
    write(tmp_path, "a.py", "TAG = 1\ndef f(): pass\nfrom b import g\n")
    write(tmp_path, "b.py", "from a import TAG as ATAG\ndef g(): return ATAG\nfrom a import f\n")
    project = tmp_path / "project"
    index = new_index(project)
    nodes = add_all(index, tmp_path, {"a": "a.py", "b": "b.py"})
    nodes["a"].process()
    b = nodes["b"].symbol
    assert "ATAG" not in b.children
    # Cut short, its table is not stored: a later run would take it as complete.
    stored = lambda: new_index(project).add(tmp_path / "b.py", "b").load_cache()  # noqa: E731
    assert stored() is None
    assert index.referrers_of("a.TAG") == [b] and index.referrers_of("a.f") == [b]
    assert b.children["ATAG"].origin_name == "a.TAG" and nodes["b"].is_fully_processed()
    assert "ATAG" in stored().children


def test_a_module_whose_processing_fails_is_not_left_processing(tmp_path):
    write(tmp_path, "a.py", "from b import g\n")
    write(tmp_path, "b.py", "def g(): pass\n")
    index = new_index()
    a = index.add(tmp_path / "a.py", "a")
    b = index.add(tmp_path / "b.py", "b")  # never preprocessed
    a.preprocess()
    with pytest.raises(RuntimeError):
        a.process()
    assert not a.processing and not b.processing
    b.preprocess()
    a.process()
    assert a.symbol.children["g"].origin_name == "b.g"


SHOP = {
    "main": ("main.py", "from shop import views\nfrom shop.models import *\nx = views.page\n"),
    "shop": ("shop/__init__.py", "from . import models\nfrom .models import Item\n"),
    "shop.models": ("shop/models.py", "class Item:\n    price = 1\n__all__ = ['Item']\n"),
    "shop.views": ("shop/views.py", "from .models import Item\ndef page():\n    return Item\n"),
}


def run_shop(project, folder):
    """One run of the shop program as the import hooks drive it: each module is preprocessed
    when it is loaded and processed once its code has run; `views` is first imported by `main`,
    after the package has been processed."""
    index = new_index(project)
    nodes = {name: index.add(folder / relative, name) for name, (relative, _) in SHOP.items()}
    for name in ("main", "shop", "shop.models"):
        nodes[name].preprocess()
    for name in ("shop.models", "shop"):
        nodes[name].process()
    nodes["shop.views"].preprocess()
    nodes["shop.views"].process()
    nodes["main"].process()
    return index, nodes


def table_view(table):
    """What a table links: every descendant, the exports and the two dependency sets."""
    return ({path: (s.kind, s.origin_name, s.span.start_line)
             for path, s in table.descendants.items()},
            list(table.exports), table.references, table.imports)


def test_a_warm_run_links_as_the_cold_run_did(tmp_path):
    project = tmp_path / "project"
    for relative, text in SHOP.values():
        write(tmp_path, relative, text)
    cold, cold_nodes = run_shop(project, tmp_path)
    # An edited main module: the next run parses it and takes every other table from the cache.
    main = tmp_path / "main.py"
    main.write_text(main.read_text() + "# edited\n")
    warm, warm_nodes = run_shop(project, tmp_path)
    assert [warm_nodes[n].symbol.from_cache for n in SHOP] == [False, True, True, True]

    assert "views" in cold_nodes["main"].symbol.children
    for name in SHOP:
        cold_view, warm_view = (table_view(nodes[name].symbol) for nodes in (cold_nodes, warm_nodes))
        assert warm_view == cold_view, name
    for full_name in ("shop.views", "shop.views.page", "shop.models.Item", "shop.models"):
        assert ([t.full_name for t in warm.referrers_of(full_name)]
                == [t.full_name for t in cold.referrers_of(full_name)]), full_name
    for name in ("shop", "shop.models", "shop.views"):
        assert ({t.full_name for t in warm.importers_of(warm_nodes[name].symbol)}
                == {t.full_name for t in cold.importers_of(cold_nodes[name].symbol)}), name


# -- the index -------------------------------------------------------------------------------


def test_index_maps(tmp_path):
    index = new_index()
    p1 = write(tmp_path, "one.py", "")
    p2 = write(tmp_path, "two.py", "")
    assert index.find_module_by_name("one") is None and index.find_symbol_by_name("one") is None
    node = index.add(p1, "one")
    assert index.find_module_by_name("one") is node
    assert index.find_symbol_by_name("one") is None and index.get(p1) is None
    with pytest.raises(KeyError):
        index[p1]
    node.preprocess()
    assert index[p1] is index.get(str(p1)) is node.symbol is index.find_symbol_by_name("one")
    second = index.add(p1, "uno")
    assert index.find_module_by_name("one") is second is index.find_module_by_name("uno")
    index.add(p2, "one")
    assert index.find_module_by_name("one").path == p2
    assert index.modules_by_path[str(p1)] is second
    index.clear()
    assert index.find_module_by_name("uno") is None
    assert index.get(p1) is node.symbol and index.find_symbol_by_name("uno") is node.symbol


def test_staged_tables_are_seen_only_once_committed(tmp_path):
    index = new_index()
    path = write(tmp_path, "m.py", "import os\nx = os.sep\n")
    live = index.add(path, "m")
    live.preprocess()
    live.process()
    sandbox = si.SourceIndex()  # made aside, as a reload's sandbox would
    path.write_text("import os\ny = os.pathsep\n")
    fresh = sandbox.add(path, "m")
    fresh.preprocess()
    fresh.process()
    index.stage(fresh.symbol)
    assert index.get(path) is live.symbol and index.staged(path) is fresh.symbol
    assert index.referrers_of("os.pathsep") == [] and index.referrers_of("os.sep") == [live.symbol]
    assert index.discard(path) and index.staged(path) is None
    index.stage(fresh.symbol)
    assert index.commit(path) and not index.commit(path)
    assert index.get(path) is fresh.symbol and index.find_symbol_by_name("m") is fresh.symbol
    assert index.referrers_of("os.pathsep") == [fresh.symbol] and index.referrers_of("os.sep") == []


def test_module_node_made_outside_the_index_reaches_the_engines_index(tmp_path, monkeypatch):
    import builtins
    import types

    path = write(tmp_path, "m.py", "x = 1\n")
    monkeypatch.delattr(builtins, "__zt_core__", raising=False)
    with pytest.raises(RuntimeError, match="Core not ready"):
        si.ModuleNode(path=path, module_name="m")
    index = new_index()
    monkeypatch.setattr(builtins, "__zt_core__", types.SimpleNamespace(source_index=index),
                        raising=False)
    node = si.ModuleNode(path=path, module_name="m")
    assert node.source_index is index
    node.preprocess()
    assert index.get(node.path) is node.symbol


def test_the_failing_source_processing_hook_stops_preprocessing(tmp_path, monkeypatch):
    from tolvane.tolcore.diagnostics import test_context as tc

    original = tc.test_context

    def failing():
        context = original()
        context.hooks.fail_source_processing = True
        return context

    index = new_index()
    node = index.add(write(tmp_path, "m.py", "x = 1\n"), "m")
    monkeypatch.setattr(tc, "test_context", failing)
    with pytest.raises(RuntimeError, match="Source process error"):
        node.preprocess()
    assert node.symbol is None and index.get(node.path) is None
