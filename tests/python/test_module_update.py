"""Module updates of real files loaded through the module registry: the sandbox that runs the
saved text, what it leaves out while the file's module body is running, and the update action
with its rollback."""
import builtins
import importlib.util
import pathlib
import sys
import textwrap
import threading
import time
import types

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "objects"))
from engine import Engine, crash_reports, project, write  # noqa: E402,F401
import symbols  # noqa: E402

from tolvane.tolcore import public  # noqa: E402
from tolvane.tolcore.core.errors import UserError  # noqa: E402
from tolvane.tolcore.objects import module as model  # noqa: E402

UpdateModule = model.UpdateModule


def described(actions):
    return [str(a) for a in actions]


# -- the update action -------------------------------------------------------------------------


def test_an_update_applies_the_saved_text_and_rolls_back(project, tmp_path):
    path = write(tmp_path, "shop.py", "from string import digits as CHARS\nfrom os import sep\n")
    module, node = project.import_file(path, "shop")
    old_table = node.symbol
    path.write_text("from string import ascii_letters as CHARS\nfrom os import sep, pathsep\n")
    actions = project.apply(path)
    assert described(actions) == [
        "Update Module: shop", "Add Foreigner: shop.pathsep", "Update Foreigner: shop.CHARS"]
    assert module.CHARS == "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    assert module.pathsep == ":"
    # The module and the index take the new table once every action has run.
    new_table = node.symbol
    assert new_table is not old_table and project.source_index.get(path) is new_table
    assert actions[0].old_symbol is old_table

    Engine.roll_back(actions)
    assert module.CHARS == "0123456789" and not hasattr(module, "pathsep")
    assert node.symbol is old_table and project.source_index.get(path) is old_table


def test_the_update_action_names_its_module(project, tmp_path):
    path = write(tmp_path, "shop/models.py", "X = 1\n")
    module, node = project.import_file(path, "shop.models")
    assert UpdateModule.create_for(tmp_path / "nothing.py") == []
    [update] = UpdateModule.create_for(path)
    assert (UpdateModule.priority, UpdateModule.name) == (50, "UpdateModule")
    assert str(update) == update.describe() == "Update Module: shop.models"
    assert update.describe_pretty().startswith("Update Module: ")
    assert "models" not in update.describe_pretty()
    assert update.obj is node or update.obj == node
    assert update.path_modules is project.module_registry[path]
    with pytest.raises(AttributeError):
        update.old_symbol
    view = update.public_view()
    assert type(view) is public.Update and type(view.obj) is public.Module
    assert view.obj.fullname == "shop.models"

    # Imported again under the same name: the update acts on the new module, its view shows
    # the one it was made for.
    _, again = project.import_file(path, "shop.models")
    assert update.current_module == again and update.current_module is not node
    assert update.public_view().obj.py_obj is node.py_obj


def test_a_file_loaded_twice_gets_one_update_per_module(project, tmp_path):
    path = write(tmp_path, "twice.py", "from os import sep\n")
    first, _ = project.import_file(path, "__main__")
    second, _ = project.import_file(path, "twice")
    path.write_text("from os import sep, pathsep\n")
    actions = project.apply(path)
    assert described(actions) == ["Update Module: __main__", "Add Foreigner: __main__.pathsep",
                                  "Update Module: twice", "Add Foreigner: twice.pathsep"]
    assert first.pathsep == second.pathsep == ":"


def test_a_change_reaches_the_modules_that_import_the_changed_names(project, tmp_path):
    path = write(tmp_path, "names.py", "from os import sep\n")
    write(tmp_path, "user.py", "from names import *\n")
    names, _ = project.import_file(path, "names")
    user, _ = project.import_file(tmp_path / "user.py", "user")
    path.write_text("from os import sep, pathsep\ndef added():\n    return 1\n")
    actions = project.apply(path)
    assert described(actions) == [
        "Update Module: names", "Add Foreigner: names.pathsep", "Add Function: names.added",
        "Update Module: user", "Add Foreigner: user.added", "Add Foreigner: user.pathsep"]
    assert user.pathsep == ":" and user.added is names.added and user.added() == 1
    Engine.roll_back(actions)
    assert not {"pathsep", "added"} & (set(vars(user)) | set(vars(names)))


def test_a_function_changed_in_place_is_seen_by_the_modules_that_use_it(project, tmp_path):
    path = write(tmp_path, "prices.py", "def total(x):\n    return x\n")
    write(tmp_path, "cart.py", """\
        from prices import total
        def checkout():
            return total(10)
    """)
    prices, _ = project.import_file(path, "prices")
    cart, _ = project.import_file(tmp_path / "cart.py", "cart")
    function = prices.total
    path.write_text("def total(x):\n    return x * 2\n")
    actions = project.apply(path)
    assert described(actions) == ["Update Module: prices", "Update Function: prices.total"]
    assert cart.checkout() == 20 and prices.total is function is cart.total
    Engine.roll_back(actions)
    assert cart.checkout() == 10 and prices.total is function


def test_a_failing_new_text_changes_nothing(project, tmp_path):
    path = write(tmp_path, "fails.py", "from os import sep\n")
    module, node = project.import_file(path, "fails")
    table = node.symbol
    builtins.removed_by_reload = "kept"
    builtins.rebound_by_reload = "old"
    namespace = vars(builtins)
    before = dict(namespace)
    try:
        for text, error in [
            ("import builtins\nbuiltins.added_by_reload = 1\ndel builtins.removed_by_reload\n"
             "builtins.rebound_by_reload = 'new'\nfrom os import pathsep\nraise ValueError('no')\n",
             ValueError),
            ("from os import sep\ndef broken(:\n", SyntaxError),
        ]:
            path.write_text(text)
            actions = []
            [update] = UpdateModule.create_for(path)
            with pytest.raises(UserError) as failure:
                update.execute(actions)
            assert type(failure.value.exception) is error
            assert actions == [update] and update.old_symbol is table
            assert vars(builtins) is namespace and namespace == before
            Engine.roll_back(actions)
            assert node.symbol is table and project.source_index.get(path) is table
            assert project.source_index.staged(path) is None
            assert module.sep == "/" and not hasattr(module, "pathsep")
    finally:
        del builtins.removed_by_reload, builtins.rebound_by_reload


def test_a_sandbox_builds_the_new_text_beside_the_live_module(project, tmp_path):
    path = write(tmp_path, "shop.py", "from os import sep\n")
    module, node = project.import_file(path, "shop")
    path.write_text("from os import sep, pathsep\n")
    sandbox = model.SandboxModule(key="shop", path=path, module_name="shop")
    assert sandbox.source == "from os import sep, pathsep\n"
    assert sandbox.kind is model.ModuleKind.SANDBOX and not sandbox.empty
    assert sandbox.fullname == "shop" and sandbox == node and hash(sandbox) == hash("shop")
    assert sandbox.py_obj is not module and "shop" in sys.modules and sys.modules["shop"] is module
    assert "pathsep" not in vars(sandbox.py_obj)  # made, not run
    # Its table is staged, not registered, and never replaced by set_symbol.
    assert project.source_index.get(path) is node.symbol
    assert project.source_index.staged(path) is sandbox.symbol
    sandbox.set_symbol(node.symbol)
    assert sandbox.symbol is project.source_index.staged(path)
    assert project.module_registry[path] == {"shop": node}
    sandbox.load()
    assert sandbox.py_obj.pathsep == ":" and sandbox.dump() == [
        "shop.sep: Foreigner", "shop.pathsep: Foreigner"]


def test_a_package_main_keeps_its_package(project, tmp_path):
    write(tmp_path, "pkg/__init__.py", "")
    write(tmp_path, "pkg/helper.py", "from string import digits as VALUE\n")
    path = write(tmp_path, "pkg/__main__.py", "from .helper import VALUE\n")
    module, node = project.import_file(path, "__main__", package="pkg")
    path.write_text("from .helper import VALUE\nfrom os import sep\n")
    assert described(project.apply(path)) == ["Update Module: __main__",
                                              "Add Foreigner: __main__.sep"]


def test_a_package_reads_the_submodules_the_import_system_bound_in_it(project, tmp_path):
    # `from .core import *` binds `core` in the package only as the import system's side effect
    # of loading it; a save of the package's text runs with the submodule already loaded.
    write(tmp_path, "starpkg/core.py", "__all__ = ['run']\ndef run():\n    return 1\n")
    write(tmp_path, "starpkg/extra.py", "")
    path = write(tmp_path, "starpkg/__init__.py",
                 "from .core import *\n__all__ = core.__all__ + ['VERSION']\nVERSION = '1'\n")
    module, node = project.import_file(path, "starpkg")
    import starpkg.extra  # noqa: F401  (a submodule the package's text does not import)
    path.write_text("from .core import *\n__all__ = core.__all__ + ['VERSION']\nVERSION = '2'\n")
    actions = project.apply(path)
    assert described(actions) == ["Update Module: starpkg", "Update Variable: starpkg.VERSION"]
    assert module.VERSION == "2" and module.__all__ == ["run", "VERSION"]
    assert module.core is sys.modules["starpkg.core"]
    assert module.extra is sys.modules["starpkg.extra"]


# -- reading the saved file --------------------------------------------------------------------


def test_an_empty_save_changes_nothing(project, tmp_path):
    path = write(tmp_path, "kept.py", "from os import sep\n")
    module, node = project.import_file(path, "kept")
    table = node.symbol
    path.write_text("")
    with symbols.logged() as records:
        actions = project.apply(path)
    assert described(actions) == ["Update Module: kept"]
    assert module.sep == "/" and node.symbol is table
    assert any(r.levelno == 20 and r.getMessage() == "Empty source file, module left unchanged"
               for r in records)


def test_a_save_that_truncates_before_it_writes_is_read_once_written(project, tmp_path):
    path = write(tmp_path, "late.py", "from os import sep\n")
    module, _ = project.import_file(path, "late")
    text = "# coding: latin-1\nfrom os import sep, pathsep as caf\xe9\n".encode("latin-1")
    # Empty for a while, then written.
    path.write_bytes(b"")
    writer = threading.Timer(0.15, path.write_bytes, (text,))
    writer.start()
    try:
        project.apply(path)
    finally:
        writer.join()
    assert getattr(module, "caf\xe9") == ":"


def test_a_save_is_applied_as_it_was_read_when_the_file_changes_after(project, tmp_path,
                                                                       monkeypatch):
    path = write(tmp_path, "read.py", "def value():\n    return 0\n")
    module, _ = project.import_file(path, "read")
    read = b"def value():\n    return 1\n"
    decode = importlib.util.decode_source

    def decode_then_save(data):
        # The next save, right after this one was read: its own events bring it.
        if data == read:
            path.write_text("def value():\n    return 2\n")
        return decode(data)

    path.write_bytes(read)
    monkeypatch.setattr(importlib.util, "decode_source", decode_then_save)
    project.apply(path)
    assert module.value() == 1
    assert "return 1" in project.source_index.get(path).span.full_source


def test_a_file_that_stays_unreadable_fails_the_update(project, tmp_path):
    path = write(tmp_path, "gone.py", "X = 1\n")
    project.import_file(path, "gone")
    path.unlink()
    with pytest.raises(FileNotFoundError):
        project.apply(path)


# -- what the sandbox leaves out while the module body runs ------------------------------------


class Running:
    """Imports a file as the main thread does while another thread saves new texts of it and
    applies them; its module body waits on the gate `module_gate`."""

    def __init__(self, engine, path, name, texts):
        self.engine, self.path, self.name, self.texts = engine, path, name, texts
        self.gate = types.SimpleNamespace(started=threading.Event(), finish=threading.Event(),
                                          runs=0, deadline=time.monotonic() + 10)
        self.results = []

    def reload(self):
        try:
            if not self.gate.started.wait(10):
                raise TimeoutError("the module body did not start")
            for text in self.texts:
                self.path.write_text(textwrap.dedent(text))
                self.results.append(self.engine.apply(self.path))
        except BaseException as failure:  # noqa: B036 (reported to the test)
            self.results.append(failure)
        finally:
            self.gate.finish.set()

    def run(self):
        sys.modules["module_gate"] = self.gate
        thread = threading.Thread(target=self.reload)
        thread.start()
        try:
            self.module, self.node = self.engine.import_file(self.path, self.name)
        finally:
            self.gate.finish.set()
            thread.join(10)
        return self


WAIT = """\
    module_gate.runs += 1
    module_gate.started.set()
    while not module_gate.finish.wait(0.01) and time.monotonic() < module_gate.deadline:
        pass
"""

MAIN = """\
import time
import module_gate
from os import sep
def helper():
    return 1
module_gate.__dict__.setdefault("helper", helper)
if __name__ == "__main__":
    from os import sep as guard_sep
    for step in range(1):
""" + textwrap.indent(WAIT, "    ")


def test_the_main_guard_of_the_main_file_is_not_run_again(project, tmp_path):
    path = write(tmp_path, "main.py", MAIN)
    edited = MAIN.replace("from os import sep\n", "from os import sep, pathsep\n").replace(
        "return 1", "return 2")
    running = Running(project, path, "__main__", [edited]).run()
    [actions] = running.results
    assert described(actions) == ["Update Module: __main__", "Add Foreigner: __main__.pathsep",
                                  "Update Function: __main__.helper"]
    assert running.gate.runs == 1 and running.module.pathsep == ":"
    # The main file's function took the new code in place.
    assert running.module.helper is running.gate.helper and running.gate.helper() == 2
    # Names bound in the guard keep their values.
    assert running.module.guard_sep == "/" and running.module.step == 0


TOP_LEVEL = """\
import time
import module_gate
from os import sep
with open(__file__) as fh:
""" + WAIT + """\
def after():
    return 1
"""


def test_a_running_top_level_loop_is_cut_from_the_sandbox(project, tmp_path):
    path = write(tmp_path, "loop.py", TOP_LEVEL)
    edits = [TOP_LEVEL.replace("from os import sep\n", "from os import sep, pathsep\n"),
             "# a line above\n" + TOP_LEVEL.replace("from os import sep\n",
                                                     "from os import sep, pathsep, curdir\n")]
    running = Running(project, path, "loop", edits).run()
    first, second = running.results
    assert described(first) == ["Update Module: loop", "Add Foreigner: loop.pathsep"]
    assert described(second) == ["Update Module: loop", "Add Foreigner: loop.curdir"]
    assert running.gate.runs == 1 and running.module.curdir == "."
    # `fh`, bound by the statement that runs, was kept (no Delete above).
    assert running.module.fh.closed and running.module.after() == 1
    # The frame met at the reloads is dropped at the first trim after the body ended.
    assert len(model.SandboxModule.frame_spans) == 1
    project.apply(path)
    assert len(model.SandboxModule.frame_spans) == 0


SERVED = """\
import time
import module_gate
from os import sep
def serve():
""" + WAIT + """\
serve()
from os import curdir
"""


def test_a_function_of_the_file_running_from_its_body_cuts_at_the_call(project, tmp_path):
    path = write(tmp_path, "served.py", SERVED)
    edited = SERVED.replace("from os import sep\n", "from os import sep, pathsep\n")
    running = Running(project, path, "served", [edited]).run()
    [actions] = running.results
    # `curdir`, bound after the call, is not the sandbox's to delete or add.
    assert described(actions) == ["Update Module: served", "Add Foreigner: served.pathsep"]
    assert running.gate.runs == 1 and running.module.curdir == "."


def test_the_cache_keeps_the_whole_file_while_the_sandbox_runs_less(project, tmp_path):
    from engine import Instrumenter
    gate = types.SimpleNamespace(ran=0)
    sys.modules["module_gate"] = gate
    text = "import module_gate\nfrom os import sep\nif __name__ == '__main__':\n" \
           "    module_gate.ran += 1\n"
    path = write(tmp_path, "main.py", text)
    project.import_file(path, "__main__")
    assert gate.ran == 1
    project.frame_instrumenter = instrumenter = Instrumenter()
    path.write_text(text.replace("import sep", "import sep, pathsep"))
    actions = project.apply(path)
    assert described(actions) == ["Update Module: __main__", "Add Foreigner: __main__.pathsep"]
    assert gate.ran == 1 and instrumenter.injected == [path, path]  # the whole file, then less
    entry = project.module_registry.cache.get(path)
    assert entry.load_code() == compile(path.read_text(), str(path), "exec", dont_inherit=True)
