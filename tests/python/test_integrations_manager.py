"""The plug-in manager: which imports activate which plug-in, once, and in which order the active
plug-ins hear of modules, reloads and files; the plug-in base's own operations."""
import os
import sys
import threading
import types

import pytest

from tolvane.tolcore.integrations.base import Plugin
from tolvane.tolcore.integrations.manager import PluginManager


def recording_plugins(log, names=("Flask", "Pandas", "Django", "Sqlalchemy")):
    """Plug-in classes under the candidates' names that record every hook they receive."""
    def make(plugin_name):
        class Recorder(Plugin):
            name = plugin_name

            def enable(self):
                log.append((self.name, "enable"))

            def on_import(self, module):
                log.append((self.name, "on_import", module.__name__))

            def on_before_reload(self, path):
                log.append((self.name, "before", path))

        return Recorder
    return [make(name) for name in names]


def manager_with(log, core=None):
    manager = PluginManager(core or types.SimpleNamespace(debugger=None, watcher=None))
    manager.candidates[:] = recording_plugins(log)
    return manager


def module(name):
    return types.ModuleType(name)


FLASK = module("flask")
SEQUENCES = [
    ([FLASK], ["Flask"], [("Flask", "enable"), ("Flask", "on_import", "flask")]),
    ([module("Flask.app")], ["Flask"], [("Flask", "enable"), ("Flask", "on_import", "Flask.app")]),
    ([module("flask_login"), module("flasgger"), module("myflask")], [], []),
    ([module("sqlalchemy.orm"), module("flask")], ["Sqlalchemy", "Flask"],
     [("Sqlalchemy", "enable"), ("Sqlalchemy", "on_import", "sqlalchemy.orm"),
      ("Flask", "enable"), ("Sqlalchemy", "on_import", "flask"), ("Flask", "on_import", "flask")]),
    ([FLASK, FLASK, module("flask.app")], ["Flask"],
     [("Flask", "enable"), ("Flask", "on_import", "flask"), ("Flask", "on_import", "flask.app")]),
    ([module("flask"), module("flask")], ["Flask"],
     [("Flask", "enable"), ("Flask", "on_import", "flask"), ("Flask", "on_import", "flask")]),
    ([module("pandas.core.frame"), module("django")], ["Pandas", "Django"],
     [("Pandas", "enable"), ("Pandas", "on_import", "pandas.core.frame"), ("Django", "enable"),
      ("Pandas", "on_import", "django"), ("Django", "on_import", "django")]),
]


@pytest.mark.parametrize("imports, activated, hooks", SEQUENCES,
                         ids=["flask", "Flask.app", "near names", "sqlalchemy before flask",
                              "a repeated module object", "a new object under a seen name",
                              "pandas and django"])
def test_imports_activate_each_framework_once_and_reach_the_plugins_in_order(
        imports, activated, hooks):
    log = []
    manager = manager_with(log)
    for imported in imports:
        manager.on_import(imported)
    assert [plugin.name for plugin in manager.plugins] == activated
    assert log == hooks
    assert [c.name for c in manager.candidates] == [
        n for n in ("Flask", "Pandas", "Django", "Sqlalchemy") if n not in activated]
    assert all(any(m is seen for seen in manager.seen_modules) for m in imports)


# A fresh manager whose candidates nobody read: the plug-in classes are made for the first
# module of one of their frameworks, not for any other module.
FIRST_FRAMEWORK_MODULE = """
import sys, types
from tolvane.tolcore.integrations.manager import PluginManager
manager = PluginManager(types.SimpleNamespace(debugger=None, watcher=None, type_registry=None))
manager.on_import(types.ModuleType("notes"))
print("tolvane.tolcore.integrations.flask" in sys.modules)
import flask
manager.on_import(flask)
print(*[p.name for p in manager.plugins], "/", *[c.name for c in manager.candidates])
"""


def test_the_plugin_classes_are_made_for_the_first_module_of_their_framework(python):
    pytest.importorskip("flask")
    out = python(FIRST_FRAMEWORK_MODULE)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["False", "Flask / Pandas Django Sqlalchemy"]


def test_two_threads_importing_at_once_activate_one_plugin_that_hears_both_modules():
    log = []
    manager = manager_with(log)
    entered, gate = threading.Event(), threading.Event()
    flask_class = manager.candidates[0]
    original_enable = flask_class.enable

    def slow_enable(self):
        entered.set()
        assert gate.wait(10)
        original_enable(self)

    flask_class.enable = slow_enable
    app = module("flask.app")
    first = threading.Thread(target=manager.on_import, args=(module("flask"),))
    first.start()
    assert entered.wait(10)
    manager.on_import(app)  # while the first thread is still enabling
    gate.set()
    first.join(10)
    assert [plugin.name for plugin in manager.plugins] == ["Flask"]
    assert log == [("Flask", "enable"), ("Flask", "on_import", "flask"),
                   ("Flask", "on_import", "flask.app")]


def test_objects_without_a_text_name_are_skipped():
    log = []
    manager = manager_with(log)
    for odd in [types.SimpleNamespace(), types.SimpleNamespace(__name__=3)]:
        manager.on_import(odd)
    assert log == [] and manager.seen_modules == []


def test_a_failed_activation_leaves_the_class_a_candidate_and_the_module_unseen():
    log = []
    manager = manager_with(log)
    flask_class = manager.candidates[0]
    flask_class.enable = lambda self: 1 / 0
    flask = module("flask")
    with pytest.raises(ZeroDivisionError):
        manager.on_import(flask)
    assert manager.plugins == [] and manager.candidates[0] is flask_class
    assert manager.seen_modules == []
    del flask_class.enable
    manager.on_import(flask)
    assert [plugin.name for plugin in manager.plugins] == ["Flask"]


def test_events_stop_at_the_first_failing_plugin_and_kinds_get_their_namespace():
    log = []
    manager = manager_with(log)
    for name in ("flask", "django"):
        manager.on_import(module(name))
    manager.plugins[0].on_before_reload = lambda path: 1 / 0
    with pytest.raises(ZeroDivisionError):
        manager.on_before_reload("/a.py")
    assert ("Django", "before", "/a.py") not in log

    class Kind:
        namespace = ""
    manager.plugins[1].equality_comparers = lambda: [Kind]
    first = manager.equality_comparers()
    assert first == [Kind] and Kind.namespace == "Django"
    assert manager.equality_comparers() is not first


def test_an_activation_indexes_the_kind_registry_again():
    resets = []
    core = types.SimpleNamespace(debugger=None, watcher=None,
                                 type_registry=types.SimpleNamespace(reset=lambda: resets.append(1)))
    manager = manager_with([], core)
    for name in ("flask", "flask.app", "pandas"):
        manager.on_import(module(name))
    assert resets == [1, 1]


def test_the_reload_scope_enters_in_order_and_leaves_in_reverse_also_on_error():
    log = []
    manager = manager_with([])
    for name in ("flask", "django"):
        manager.on_import(module(name))

    class Context:
        def __init__(self, name, first, second):
            self.name, self.pair = name, (first, second)

        def __enter__(self):
            log.append(("enter", self.name, self.pair))
            return self.pair[0] + 1, self.pair[1]

        def __exit__(self, *failure):
            log.append(("exit", self.name, failure[0]))

    for plugin in manager.plugins:
        plugin.reload_context = (lambda name: lambda a, b: Context(name, a, b))(plugin.name)
    # Every context is made with the scope's pair; the block gets the last entry's.
    assert manager.run_in_reload_scope(1, "x", lambda a, b: (a, b)) == (2, "x")
    assert log == [("enter", "Flask", (1, "x")), ("enter", "Django", (1, "x")),
                   ("exit", "Django", None), ("exit", "Flask", None)]
    log.clear()
    with pytest.raises(KeyError):
        manager.run_in_reload_scope(1, "x", lambda a, b: {}["missing"])
    assert [entry[:2] for entry in log[2:]] == [("exit", "Django"), ("exit", "Flask")]
    assert all(entry[2] is KeyError for entry in log[2:])


def test_the_base_reload_context_gives_the_pair_back():
    manager = manager_with([])
    manager.on_import(module("flask"))
    assert manager.run_in_reload_scope(1, 2, lambda a, b: (a, b)) == (1, 2)


def test_is_module_compares_the_whole_dotted_name():
    plugin = Plugin(types.SimpleNamespace(core=None))
    cases = [(types.SimpleNamespace(), "flask.app", False), (module("flask"), "flask.app", False),
             (module("flask.app"), "flask.app", True)]
    assert [plugin.is_module(m, name) for m, name, _ in cases] == [c[2] for c in cases]
    assert plugin == plugin and plugin != Plugin(plugin.manager)
    assert [plugin.create_function_mementos(), plugin.create_class_mementos(),
            plugin.create_module_mementos(), plugin.equality_comparers()] == [None, None, None, []]


ENTERED = '''\
def entered(plugin):
    "__zt_mode__"
    return plugin.find_user_frame()

def other(plugin):
    return plugin.find_user_frame()
'''


class Breakpoint:
    def __init__(self, func_name):
        self.func_name = func_name


def bridge(table, py_db=True):
    return types.SimpleNamespace(py_db=py_db, breakpoints_copy=lambda: dict(table))


@pytest.fixture
def instrumented(tmp_path):
    real = tmp_path / "real"
    real.mkdir()
    (tmp_path / "link").symlink_to(real)
    path = real / "app.py"
    path.write_text(ENTERED)
    namespace = {}
    exec(compile(ENTERED, str(path), "exec"), namespace)
    return path, namespace


@pytest.mark.parametrize("key, breakpoints, expected", [
    ("real/app.py", {2: Breakpoint("entered")}, True),
    ("real/app.py", {40: Breakpoint("entered")}, True),
    ("real/app.py", {6: Breakpoint("other")}, False),
    ("real/app.py", {}, False),
    ("real/other.py", {2: Breakpoint("entered")}, False),
    ("link/app.py", {2: Breakpoint("entered")}, True),
    ("real/../real/app.py", {2: Breakpoint("entered")}, True),
    ("real/app.py", {3: Breakpoint("None")}, True),
    ("real/app.py", {6: Breakpoint("None")}, False),
], ids=["by name", "by name on any line", "another function", "no breakpoints", "another file",
        "through a link", "through ..", "no name, on its lines", "no name, elsewhere"])
def test_a_breakpoint_in_the_entered_function_is_found(instrumented, tmp_path, monkeypatch,
                                                        key, breakpoints, expected):
    path, namespace = instrumented
    monkeypatch.chdir(tmp_path)
    plugin = Plugin(types.SimpleNamespace(core=types.SimpleNamespace(
        debugger=bridge({key: breakpoints}))))
    assert namespace["entered"](plugin) is expected


def test_without_a_debugger_or_outside_instrumented_code_nothing_is_found(instrumented):
    path, namespace = instrumented
    table = {str(path): {2: Breakpoint("entered"), 6: Breakpoint("other")}}
    for debugger in [None, bridge(table, py_db=None)]:
        plugin = Plugin(types.SimpleNamespace(core=types.SimpleNamespace(debugger=debugger)))
        assert namespace["entered"](plugin) is False
    plugin = Plugin(types.SimpleNamespace(core=types.SimpleNamespace(debugger=bridge(table))))
    assert namespace["other"](plugin) is False
