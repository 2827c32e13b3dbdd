"""The module model over real files: the module node, the registry, the bytecode cache, the
compilation of a module's code, loading and running it, and the main-module name."""
import builtins
import importlib.util
import os
import pathlib
import py_compile
import re
import struct
import sys
import time
import types

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "objects"))
from engine import Engine, Instrumenter, crash_reports, project, write  # noqa: E402,F401
import symbols  # noqa: E402

from tolvane.tolcore import public  # noqa: E402
from tolvane.tolcore.core.errors import ReturnFromModule  # noqa: E402
from tolvane.tolcore.environ import env  # noqa: E402
from tolvane.tolcore.objects import base  # noqa: E402
from tolvane.tolcore.objects import module as model  # noqa: E402
from tolvane.tolcore.utils.trace_control import trace_control  # noqa: E402


def fresh_module(name, path):
    module = types.ModuleType(name)
    module.__file__ = str(path)
    return module


# -- the module node ---------------------------------------------------------------------------


def test_a_module_node_holds_the_file_and_its_names(project, tmp_path):
    path = write(tmp_path, "shop/models.py", "X = 1\n")
    node = project.module_registry.create_for(fresh_module("shop.models", path), path)
    assert (node.name, node.key, node.fullname, node.module_name) == (
        "models", "models", "shop.models", "shop.models")
    assert node.module == node and node.parent is None and node.path == path
    assert node.registry is project.module_registry and node.source_index is project.source_index
    assert model.Module.kind is None and node.type_name == "Module"
    for absent in ("symbol", "module_node", "code"):
        with pytest.raises(AttributeError):
            getattr(node, absent)
    node.preprocess()
    assert node.symbol is node.module_node.symbol is project.source_index.get(path)
    assert node.module_node is project.source_index.find_module_by_name("shop.models")

    view = node.public_view()
    assert type(view) is public.Module and view is not node.public_view()
    assert (view.py_obj, view.name, view.fullname, view.path, view.namespace) == (
        node.py_obj, "models", "shop.models", path, "")

    # Equal to any node of the same full name; hashed by it.
    other = project.module_registry.create_for(fresh_module("shop.models", path), tmp_path / "o.py")
    assert node == other and hash(node) == hash("shop.models")
    assert node != base.Foreigner(node, 1, "models") and node != "shop.models"
    assert not model.Module.matches("m", node.py_obj) and model.Module.container_class() == []


@pytest.mark.parametrize("name, value, left_out", [
    ("__doc__", "text", True),
    ("__all__", [], False),
    ("_pydev_state", 1, True),
    ("_private", 1, False),
    ("__mangled", 1, False),
    ("guarded", 1, True),  # bound in the main guard
    ("filter", builtins.filter, True),
    ("filter", lambda: 0, False),  # the user's own function
    ("open", 3, False),
    ("late", 2, False),  # no symbol: mirrored
    ("__getattr__", lambda name: 0, False),  # the source's own def
    ("__dir__", lambda: [], True),  # a function under a name the source does not define
])
def test_which_names_the_tree_leaves_out(project, tmp_path, name, value, left_out):
    path = write(tmp_path, "guarded.py", """\
        if __name__ == "__main__":
            guarded = 1


        def __getattr__(name):
            raise AttributeError(name)
    """)
    _, node = project.import_file(path, "guarded")
    assert node.should_ignore(name, value) is left_out


def test_processing_mirrors_the_namespace_and_logs_it(project, tmp_path):
    path = write(tmp_path, "late.py", "from os import sep\nX = 1\n")
    module, node = project.import_file(path, "late")
    module.me = module
    module.extra = []
    with symbols.logged() as records:
        node.process()
    # The module itself is not mirrored.
    assert node.dump() == ["late.extra: Foreigner", "late.sep: Foreigner", "late.X: Variable"]
    [record] = [r for r in records if r.getMessage().startswith("Processing module")]
    # As a whole name: an alias word may hold it ("chocolate").
    named = re.compile(r"\blate\b").search
    assert record.levelno == 20 and not named(record.getMessage())
    assert set(record.data) == {"fullname", "path"} and not named(repr(record.data))


def test_a_processed_module_lets_its_syntax_tree_go_and_keeps_its_exports(project, tmp_path):
    write(tmp_path, "helper.py", "def h(): pass\n")
    path = write(tmp_path, "api.py", """\
        from helper import h
        def f(): pass
        def g(): pass
        __all__ = ["g", "h", 3]
        """)
    project.import_file(tmp_path / "helper.py", "helper")
    module, node = project.import_file(path, "api")
    source = node.module_node
    assert source.is_fully_processed()
    with pytest.raises(AttributeError):
        source.node
    assert all(not hasattr(child, "node") for child in source.children)
    # A later pass (a submodule may have joined the table since) still reads `__all__`.
    source.process()
    assert list(source.symbol.exports) == ["g", "h"]
    assert source.symbol.exports["h"].origin_name == "helper.h"
    # The module's code is made again from its text.
    assert node.get_code().co_filename == str(path)


class FailingTable:
    """A symbol table whose lookups fail: building a child of the tree fails."""

    def get(self, name):
        raise LookupError("broken table")

    children = {}


def test_a_child_that_fails_to_build_fails_the_processing(project, tmp_path, crash_reports):
    path = write(tmp_path, "broken.py", "from os import sep\n")
    module, node = project.import_file(path, "broken")
    node.set_symbol(FailingTable())
    with symbols.logged() as records, pytest.raises(LookupError, match="broken table"):
        node.process()
    [error] = [r for r in records if r.levelno == 40]
    assert error.getMessage().startswith("Error during processing module \"")
    assert "LookupError" in error.data["traceback"]
    assert [type(e) for e in crash_reports] == [LookupError]


def test_is_updated_in_looks_for_an_update_of_the_same_file(project, tmp_path):
    path = write(tmp_path, "twice.py", "X = 1\n")
    main = project.module_registry.create_for(fresh_module("__main__", path), path)
    named = project.module_registry.create_for(fresh_module("twice", path), path)
    elsewhere = write(tmp_path, "other.py", "")
    other = project.module_registry.create_for(fresh_module("other", elsewhere), elsewhere)
    [update] = model.UpdateModule.create_for(elsewhere)
    assert not main.is_updated_in([]) and not main.is_updated_in([base.Action(main)])
    assert not main.is_updated_in([update])
    [of_main, _] = model.UpdateModule.create_for(path)
    assert named.is_updated_in([update, of_main]) and other.is_updated_in([update])


# -- the registry ------------------------------------------------------------------------------


def test_the_registry_tables_modules_by_file(project, tmp_path):
    registry = project.module_registry
    path = write(tmp_path, "app.py", "")
    table = registry[path]
    # Kept under the resolved path's text.
    assert table == {} and registry.modules[str(path.resolve())] is table
    main = registry.create_for(fresh_module("__main__", path), path)
    named = registry.create_for(fresh_module("shop.app", path), path)
    assert registry[path] is table and list(table) == ["__main__", "shop.app"]
    assert (main.key, named.key) == ("__main__", "app")
    again = registry.create_for(fresh_module("__main__", path), path)
    assert list(table) == ["__main__", "shop.app"] and table["__main__"] is again

    # A file reached through a symbolic link is the same file; the module keeps its own path.
    link = tmp_path / "linked"
    link.symlink_to(tmp_path, target_is_directory=True)
    through = registry.create_for(fresh_module("linked_app", link / "app.py"), link / "app.py")
    assert through.path == link / "app.py" and registry[link / "app.py"] is table
    assert "linked_app" in table

    with pytest.raises(AttributeError):
        registry.create_for(object(), path)
    assert registry.cache.folder == tmp_path / ".tolvane" / "bytecode"
    assert type(registry.cache) is model.BytecodeCache
    assert repr(registry).startswith("ModuleRegistry(core=")
    assert registry == registry and registry != model.ModuleRegistry(project)
    with pytest.raises(TypeError):
        hash(registry)


def test_a_linked_file_that_becomes_a_file_of_its_own_keeps_its_modules(project, tmp_path):
    # `sed -i` (or an editor that writes a new file) on a module file that is a link leaves a
    # plain file in the link's place: the modules loaded through the link are that file's.
    registry = project.module_registry
    real = write(tmp_path, "real.py", "")
    other = write(tmp_path, "other.py", "")
    link = tmp_path / "single.py"
    link.symlink_to(real)
    module = registry.create_for(fresh_module("single", link), link)
    by_target = registry.create_for(fresh_module("shared.real", real), real)
    assert registry[link] is registry[real] and list(registry[real]) == ["single", "shared.real"]
    link.unlink()
    link.write_text("")
    table = registry[link]
    assert list(table) == ["single"] and table["single"] is module
    # The module that the target's own path loaded is the target's still.
    assert list(registry[real]) == ["shared.real"] and registry[real]["shared.real"] is by_target
    assert registry.modules[str(link)] is table
    # Made a link again, to another file: the module follows it there, and once more when the
    # link is made to lead elsewhere.
    link.unlink()
    link.symlink_to(other)
    assert list(registry[link]) == ["single"] and registry[other]["single"] is module
    link.unlink()
    link.symlink_to(real)
    assert list(registry[link]) == ["shared.real", "single"] and registry[other] == {}
    # A file that nothing loaded finds nothing.
    assert registry[write(tmp_path, "new.py", "")] == {}


# -- the main-module name ----------------------------------------------------------------------


def test_the_main_module_name_is_unequal_to_main():
    name = model.MainModuleName("__main__")
    assert type(name) is model.MainModuleName and name.__class__ is str
    assert isinstance(name, str) and str(name) == "__main__" and type(str(name)) is str
    assert not name == "__main__" and not "__main__" == name and not name != "__main__"
    assert name == "other" and name == 3 and name == None  # noqa: E711
    assert hash(name) == hash("__main__") and name + "!" == "__main__!"
    with pytest.raises(KeyError):
        {"__main__": 1}[name]


# -- the bytecode cache ------------------------------------------------------------------------


def test_a_cached_code_entry_holds_the_code_of_the_text_it_names(project, tmp_path):
    path = write(tmp_path, "m.py", "def f():\n    return 1\n")
    code = compile(path.read_text(), str(path), "exec")
    entry = model.CachedCode.from_code(path=path, code=code)
    assert entry.load_code() == code and entry.path == path
    with pytest.raises(AttributeError):
        model.CachedCode(path).code_bytes
    # Made for a symbol table, the entry names the text the table was read from.
    node = project.module_registry.create_for(fresh_module("m", path), path)
    node.preprocess()
    path.write_text("def f():\n    return 2\n")
    entry = model.CachedCode.from_code(path, code, source=node.symbol)
    assert (entry.content_hash, entry.size) == (node.symbol.content_hash, node.symbol.size)
    assert entry.is_modified
    assert model.ModuleKind.SANDBOX == "Sandbox" and model.SandboxModule.kind is model.ModuleKind.SANDBOX


def cache_files(tmp_path):
    return sorted(p.name for p in (tmp_path / ".tolvane" / "bytecode").iterdir())


def test_without_an_instrumenter_the_code_is_compiled_plainly(project, tmp_path):
    path = write(tmp_path, "plain.py", "X = 1\n")
    module, node = project.import_file(path, "plain")
    assert node.code == compile(path.read_text(), str(path), "exec", dont_inherit=True)
    assert node.code.co_filename == str(path) and module.X == 1
    # Nothing is kept in the bytecode cache, which is not even made.
    assert not (tmp_path / ".tolvane" / "bytecode").exists()
    assert project.module_registry.cache.get(path) is None
    assert cache_files(tmp_path) == ["info.json"]


def settled(path, age=10):
    """Dates the file's last save `age` seconds back: its second has long ended."""
    when = time.time() - age
    os.utime(path, (when, when))
    return path


def no_compile(*args, **kwargs):
    raise AssertionError("compiled again")


def test_without_an_instrumenter_the_interpreters_compiled_file_serves_its_own_text(
        project, tmp_path, monkeypatch):
    monkeypatch.setattr(sys, "dont_write_bytecode", False)
    path = settled(write(tmp_path, "stored.py", "X = 1\n"))
    pyc = pathlib.Path(importlib.util.cache_from_source(str(path)))
    project.import_file(path, "stored")
    # Written as the interpreter writes it: its magic number, a timestamp header of the text.
    header, status = pyc.read_bytes()[:16], path.stat()
    assert header == importlib.util.MAGIC_NUMBER + struct.pack(
        "<III", 0, int(status.st_mtime), status.st_size)

    with monkeypatch.context() as patched:
        patched.setattr(builtins, "compile", no_compile)
        module, node = project.import_file(path, "stored_again")
    assert module.X == 1 and node.code.co_filename == str(path)
    # An edited file is compiled anew, and its compiled file follows it.
    settled(path.write_text("X = 22\n") and path)
    module, _ = project.import_file(path, "stored_edited")
    assert module.X == 22 and pyc.read_bytes()[12:16] == struct.pack("<I", path.stat().st_size)

    monkeypatch.setattr(sys, "dont_write_bytecode", True)
    unwritten = settled(write(tmp_path, "unwritten.py", "X = 1\n"))
    project.import_file(unwritten, "unwritten")
    assert not pathlib.Path(importlib.util.cache_from_source(str(unwritten))).exists()


def test_a_compiled_file_is_taken_only_when_no_save_can_have_kept_its_header(
        project, tmp_path, monkeypatch):
    monkeypatch.setattr(sys, "dont_write_bytecode", False)
    # A source saved in this very second gets no compiled file: a second save within the
    # second, of the same size, would match its header.
    fresh = write(tmp_path, "fresh.py", "X = 1\n")
    os.utime(fresh, (time.time() + 5, time.time() + 5))
    project.import_file(fresh, "fresh")
    assert not pathlib.Path(importlib.util.cache_from_source(str(fresh))).exists()
    # A compiled file written within the second its header records (python3 writes those) is
    # passed over: the text saved over it later in that second, of the same size, runs.
    path = write(tmp_path, "same.py", "X = 1\n")
    second = int(time.time()) - 20
    os.utime(path, (second + 0.1, second + 0.1))
    pyc = pathlib.Path(importlib.util.cache_from_source(str(path)))
    py_compile.compile(str(path), cfile=str(pyc))
    os.utime(pyc, (second + 0.5, second + 0.5))
    path.write_text("X = 2\n")
    os.utime(path, (second + 0.9, second + 0.9))
    module, _ = project.import_file(path, "same")
    assert module.X == 2
    # Written after that second, the file is taken.
    settled(pyc, age=5)
    with monkeypatch.context() as patched:
        patched.setattr(builtins, "compile", no_compile)
        module, _ = project.import_file(path, "same_again")
    assert module.X == 2


def test_the_bytecode_cache_serves_an_unchanged_file_and_not_an_edited_one(tmp_path, monkeypatch):
    instrumenter = Instrumenter()
    path = write(tmp_path, "cached.py", "X = 1\n")
    runs = []
    for text in (None, None, "X = 2\n"):  # a first load, a second, a load after an edit
        engine = Engine(tmp_path, frame_instrumenter=instrumenter).publish()
        try:
            if text:
                path.write_text(text)
            module, node = engine.import_file(path, "cached")
            runs.append((len(instrumenter.injected), module.X))
        finally:
            Engine.withdraw()
            sys.modules.pop("cached", None)
    assert runs == [(1, 1), (1, 1), (2, 2)]
    assert len(cache_files(tmp_path)) == 2

    monkeypatch.setattr(env, "caching", False)
    path.write_text("X = 3\n")
    engine = Engine(tmp_path, frame_instrumenter=instrumenter).publish()
    try:
        for _ in range(2):
            engine.import_file(path, "cached")
        assert len(instrumenter.injected) == 4
    finally:
        Engine.withdraw()
        sys.modules.pop("cached", None)


def test_a_syntax_error_reaches_the_importer(project, tmp_path):
    path = write(tmp_path, "bad.py", "def f(:\n")
    with pytest.raises(SyntaxError):
        project.import_file(path, "bad")
    path.write_text("X = 1\n")
    module, node = project.import_file(path, "bad")
    path.write_text("def f(:\n")
    source = node.make_module_node()
    with pytest.raises(SyntaxError):
        source.preprocess()
    node.set_symbol(source.symbol)  # the table of the broken text, which never parsed
    with pytest.raises(SyntaxError):
        node.load()
    assert module.X == 1


# -- loading and running -----------------------------------------------------------------------


def test_modules_run_with_the_trace_function_they_need(project, tmp_path, monkeypatch):
    monkeypatch.setattr(env, "debugger_speedups", True)

    def tracer(frame, event, arg):
        return None

    monkeypatch.setattr(trace_control, "saved_trace", tracer)
    body = "import sys\nseen = sys.gettrace()\n"
    paths = {name: write(tmp_path, f"{name}.py", body) for name in ("plain", "stopped")}
    main_path = write(tmp_path, "main.py", body)
    project.debugger = types.SimpleNamespace(initial_breakpoint_files={paths["stopped"]})
    before = sys.gettrace()
    plain, _ = project.import_file(paths["plain"], "plain")
    stopped, _ = project.import_file(paths["stopped"], "stopped")
    saved_main = sys.modules["__main__"]
    try:
        main, _ = project.import_file(main_path, "__main__")
    finally:
        sys.modules["__main__"] = saved_main
    assert (plain.seen, stopped.seen, main.seen) == (None, tracer, tracer)
    assert sys.gettrace() is before


def test_a_module_body_may_end_itself_with_return_from_module(project, tmp_path):
    builtins.__ReturnFromModule__ = ReturnFromModule
    try:
        path = write(tmp_path, "ends.py", "X = 1\nraise __ReturnFromModule__()\nY = 2\n")
        module, _ = project.import_file(path, "ends")
        assert module.X == 1 and not hasattr(module, "Y")
    finally:
        del builtins.__ReturnFromModule__
    path = write(tmp_path, "fails.py", "raise ValueError('no')\n")
    with pytest.raises(ValueError, match="no"):
        project.import_file(path, "fails")
