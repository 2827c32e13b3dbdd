"""Names of a module across reloads: imported modules, the export list, aliases of objects the
tree already holds; and the registration order of the value kinds."""
import json  # noqa: F401 (the module table holds "json": an alias of that name must not bind it)
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "values"))
from reloading import Reloader, described  # noqa: E402
import symbols  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

import tolvane.tolcore.objects as objects  # noqa: E402
from tolvane.tolcore.objects import base, values  # noqa: E402
from tolvane.tolcore.objects.module import Module  # noqa: E402


@pytest.fixture
def package(tmp_path, monkeypatch):
    """A package `pkg` with a module `json_utils`, importable from the test folder."""
    folder = tmp_path / "site" / "pkg"
    folder.mkdir(parents=True)
    (folder / "__init__.py").write_text("")
    (folder / "json_utils.py").write_text("NAME = 'json_utils'\n")
    monkeypatch.syspath_prepend(str(tmp_path / "site"))
    yield
    for name in ("pkg", "pkg.json_utils"):
        sys.modules.pop(name, None)


@pytest.mark.parametrize("old, new, expected, name, bound", [
    ("import os\n", "import os\nX = 1\n", ["Add Variable: mod.X"], "os", "os"),
    ("import os as j\n", "import sys as j\n", ["Update Import: mod.j"], "j", "sys"),
    ("import os\n", "X = 1\n", ["Add Variable: mod.X"], "os", "os"),  # the removed import stays
    # the module imported, not what the module table holds under the alias
    ("X = 1\n", "import pkg.json_utils as json\nX = 1\n", ["Add Import: mod.json"], "json",
     "pkg.json_utils"),
    ("X = 1\n", "import pkg.json_utils\nX = 1\n", ["Add Import: mod.pkg"], "pkg", "pkg"),
])
def test_module_names_follow_the_imports_of_the_new_source(tmp_path, engine, package, old, new,
                                                           expected, name, bound):
    mod = Reloader(tmp_path, old)
    names_before = dict(vars(mod.module))
    assert described(mod.reload(new)) == expected
    assert getattr(mod.module, name) is sys.modules[bound]
    mod.rollback()
    assert vars(mod.module).keys() == names_before.keys()
    assert all(vars(mod.module)[k] is v for k, v in names_before.items())


@pytest.mark.parametrize("old, new, expected", [
    ("__all__ = ['a', 'b']\n", "__all__ = ['a', 'b']\nX = 1\n", ["Add Variable: mod.X"]),
    ("__all__ = ['a', 'b']\n", "__all__ = ['b', 'a']\n", ["Update All: mod.__all__"]),
    ("__all__ = ['a']\n", "__all__ = ('a',)\n", ["Update All: mod.__all__"]),
    ("__all__ = ['a']\n", "", ["Delete All: mod.__all__"]),
    ("X = 1\n", "X = 1\n__all__ = ['X']\n", ["Add All: mod.__all__"]),
    # bound to a list that a variable already holds: an alias, no longer an export list
    ("__all__ = ['a']\n", "NAMES = ['a']\n__all__ = NAMES\n",
     ["Add List: mod.NAMES", "Delete All: mod.__all__", "Add Reference: mod.__all__"]),
])
def test_the_export_list(tmp_path, engine, old, new, expected):
    mod = Reloader(tmp_path, old)
    before = getattr(mod.module, "__all__", None)
    assert described(mod.reload(new)) == expected
    mod.rollback()
    assert getattr(mod.module, "__all__", None) is before


def test_an_alias_of_a_function_stays_the_same_object(tmp_path, engine):
    text = "def f():\n    return 1\n\ng = f\n"
    mod = Reloader(tmp_path, text)
    m = mod.module
    node = mod.tree()
    assert node["g"].type_name == "Reference" and node["g"].target == node["f"]
    mod.reload(text.replace("return 1", "return 2"))
    assert m.g is m.f and m.g() == 2


def test_an_alias_of_a_function_added_in_the_same_save(tmp_path, engine):
    mod = Reloader(tmp_path, "X = 1\n")
    actions = mod.reload("X = 1\n\ndef f():\n    return 1\n\ng = f\n")
    assert described(actions) == ["Add Function: mod.f", "Add Reference: mod.g"]
    assert mod.module.g is mod.module.f and mod.module.f.__globals__ is vars(mod.module)


@pytest.mark.parametrize("text, kinds", [
    # of two names bound to one object the later one is the alias, a dunder name too
    ("A = [1]\nB = A\n", {"A": "List", "B": "Reference"}),
    ("A = [1]\n__all__ = A\n", {"A": "List", "__all__": "Reference"}),
    # primitive values and equal but distinct values are never aliases
    ("A = 'text'\nB = A\nC = 7\nD = C\n", {"B": "Variable", "D": "Variable"}),
    ("A = [1]\nB = [1]\n", {"B": "List"}),
    # the same item twice in a list
    ("class P:\n    pass\nP1 = P()\nL = [P1, P1]\n", {"L.0": "Reference", "L.1": "Reference"}),
    ("L = [[0], 1]\nL.append(L[0])\n", {"L.0": "List", "L.2": "Reference"}),
])
def test_which_values_are_aliases(tmp_path, engine, text, kinds):
    node = Reloader(tmp_path, text).tree()
    assert {name: node.get(name).type_name for name in kinds} == kinds


def test_references_match_only_in_a_container():
    assert not values.Reference.matches(key="k", py_obj=[1])
    assert values.Reference.match_weight() == 10000


def test_the_value_kinds_register_in_the_order_of_their_export_list(engine):
    assert values.__all__ == [
        "Reference", "Function", "CachedFunction", "Lambda", "Dictionary", "DictionaryItem",
        "Variable", "All", "Import", "HighPriorityObject", "Iterable", "List", "Tuple",
        "DecoratedFunction", "MockedFunction", "DecoratedFunctionObject"]
    registry = engine.type_registry
    # Directly after the object tree's own kind; the two abstract bases are not registered.
    assert registry.types[:15] == [base.Foreigner] + [
        getattr(values, n) for n in values.__all__ if n not in ("HighPriorityObject", "Iterable")]
    assert values.HighPriorityObject not in registry.types
    assert values.Iterable not in registry.types
    for kept_out in ("FunctionWrapper", "DecoratedObjectBase", "CacheWrapper"):
        assert not hasattr(values, kept_out)
    assert values.HighPriorityObject.match_weight() == 100
    assert not hasattr(objects, "Module") or objects.Module is Module


@pytest.mark.parametrize("kind, containers", [
    ("Reference", "every"), ("Dictionary", "every"), ("List", "every"), ("Tuple", "every"),
    ("Function", {"Module"}), ("Lambda", {"Module"}), ("All", {"Module"}), ("Import", {"Module"}),
    ("DictionaryItem", {"Dictionary"}),
    ("Variable", {"Module", "List", "Tuple", "Dictionary", "Class", "DataClass", "Enum"}),
    ("MockedFunction", {"Module", "List", "Tuple", "Dictionary", "Class", "DataClass", "Enum"}),
])
def test_where_each_kind_may_stand(engine, kind, containers):
    registry = engine.type_registry
    holders = {c.__name__ for c in registry.types_by_container
               if getattr(values, kind) in registry.for_container(c)}
    every = {"Module", "Dictionary", "List", "Tuple", "Class", "DataClass", "Enum", "Property"}
    assert holders == (every if containers == "every" else containers)


def test_a_value_that_a_reference_and_a_foreign_name_both_take_is_a_reference(tmp_path, engine):
    node = Reloader(tmp_path, "from os.path import join\nfrom os.path import join as j2\n").tree()
    assert base.Foreigner.matches(key="j2", py_obj=None, container=node)
    assert node["join"].type_name == "Foreigner" and node["j2"].type_name == "Reference"


FALLBACK = """\
try:
    from missing_accelerator_zz import Parser, parse
except ImportError:
    class Parser:
        def split(self, text):
            return text.split(",")

    def parse(text):
        return text.split(",")
HELD = Parser()
HANDLERS = {"csv": parse}


def unrelated():
    return 1
"""


def test_a_fallback_beside_an_import_of_its_name_keeps_its_value_while_its_block_is_unchanged(
        tmp_path, engine):
    # An optional accelerator's fallback is the module's own class: an unrelated save leaves it,
    # so the instances the program made are still instances of it.
    mod = Reloader(tmp_path, FALLBACK)
    live = mod.module
    before = (live.Parser, live.parse)
    actions = mod.reload(FALLBACK.replace("return 1", "return 2"))
    assert described(actions) == ["Update Function: mod.unrelated"]
    assert (live.Parser, live.parse) == before
    assert isinstance(live.HELD, live.Parser) and live.HANDLERS["csv"] is live.parse


PICK = "    def pick(x=_MISSING):\n        return {word!r} if x is _MISSING else x\n"
OUT_OF_THE_MODEL = {
    "a for loop": "for _ in [0]:\n" + PICK,
    "an else branch": "if not _MISSING:\n    pass\nelse:\n" + PICK,
}


@pytest.mark.parametrize("where", OUT_OF_THE_MODEL)
def test_a_function_the_model_does_not_see_follows_its_edit_with_the_live_sentinel(
        tmp_path, engine, where):
    # Defined where the model does not look, it is made anew over the live globals: its code is
    # the new one, and its default the program's `_MISSING`, as in a fresh run.
    text = "_MISSING = object()\n" + OUT_OF_THE_MODEL[where]
    mod = Reloader(tmp_path, text.format(word="none"))
    actions = mod.reload(text.format(word="nothing"))
    assert described(actions) == ["Update Foreigner: mod.pick"]
    assert mod.module.pick() == "nothing" and mod.module.pick(3) == 3
