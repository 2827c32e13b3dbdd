"""Single-dispatch functions across reloads: the registry follows the saved module type by type
(an edited implementation in place, one added, one removed), whatever the module's `_` holds, and
each change rolls back."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "values"))
from reloading import Reloader, described  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

BASE = """\
import functools

class Shape:
    pass

@functools.singledispatch
def render(x):
    return f"obj:{x}"

@render.register
def _(x: int):
    return f"int:{x}"

@render.register
def _(x: str):
    return f"str:{x}"
"""

FLOAT = """
@render.register
def _(x: float):
    return f"float:{x}"
"""


@pytest.fixture
def mod(tmp_path, engine):
    return Reloader(tmp_path, BASE)


def shows(m):
    return m.render(1), m.render("s"), m.render(2.5), m.render(m.Shape())[:10]


def test_an_edited_implementation_gets_its_new_code_in_place(mod):
    m = mod.module
    int_impl = m.render.registry[int]
    actions = mod.reload(BASE.replace('f"int:{x}"', 'f"INT:{x}"'))
    assert described(actions) == ["UpdateRegistry DecoratedFunction: mod.render"]
    assert m.render.registry[int] is int_impl and shows(m)[:2] == ("INT:1", "str:s")
    mod.rollback()
    assert m.render.registry[int] is int_impl and shows(m)[:2] == ("int:1", "str:s")


def test_an_added_implementation_is_registered_and_none_takes_anothers_code(mod):
    # The module's `_` is the str implementation before and the float one after: neither is
    # updated by that name. The float dispatch is cached before the save.
    m = mod.module
    assert shows(m)[2] == "obj:2.5"
    mod.reload(BASE + FLOAT + """
class Circle(Shape):
    pass

@render.register
def _(x: Circle):
    return "circle"
""")
    assert shows(m)[:3] == ("int:1", "str:s", "float:2.5")
    assert m.render(m.Circle()) == "circle" and m.Circle in m.render.registry
    float_impl = m.render.registry[float]
    assert float_impl.__globals__ is m.__dict__ and float_impl.__module__ == "mod"
    mod.rollback()
    assert shows(m)[:3] == ("int:1", "str:s", "obj:2.5") and float not in m.render.registry


def test_a_removed_implementation_leaves_the_registry(mod):
    m = mod.module
    mod.reload(BASE.replace('@render.register\ndef _(x: str):\n    return f"str:{x}"\n', ""))
    assert shows(m)[:2] == ("int:1", "obj:s") and str not in m.render.registry
    mod.rollback()
    assert shows(m)[:2] == ("int:1", "str:s")


def test_what_another_module_registered_stays_through_a_save_of_the_dispatchers_module(mod):
    # `@render.register` in a module that imports `render`: the new text's run never runs that
    # module, so its implementation is missing from the new registry, as it is not from a fresh
    # run of the program. The module's own removed implementation still leaves.
    m = mod.module
    other = {"render": m.render}
    exec("@render.register\ndef _(x: bytes):\n    return 'bytes'", other)
    mod.reload(BASE.replace('f"int:{x}"', 'f"INT:{x}"')
               .replace('@render.register\ndef _(x: str):\n    return f"str:{x}"\n', ""))
    assert (m.render(b"b"), m.render(1), m.render("s")) == ("bytes", "INT:1", "obj:s")
    mod.rollback()
    assert (m.render(b"b"), m.render(1), m.render("s")) == ("bytes", "int:1", "str:s")


def test_an_unchanged_registry_gives_no_action(mod):
    assert described(mod.reload(BASE + "\nLIMIT = 3\n")) == ["Add Variable: mod.LIMIT"]


METHOD = """\
import functools

class Fmt:
    @functools.singledispatchmethod
    def fmt(self, x):
        return f"obj:{x}"

    @fmt.register
    def _(self, x: int):
        return f"int:{x}"
"""


def test_a_dispatch_method_follows_its_registry_in_the_live_class(tmp_path, engine):
    mod = Reloader(tmp_path, METHOD)
    m = mod.module
    f = m.Fmt()
    new = METHOD.replace('f"int:{x}"', 'f"INT:{x}"') + """
    @fmt.register
    def _(self, x: float):
        return f"float:{x}"
"""
    actions = mod.reload(new)
    assert described(actions) == ["UpdateRegistry DecoratedMethodObject: mod.Fmt.fmt"]
    assert (f.fmt(1), f.fmt(2.5), f.fmt("s")) == ("INT:1", "float:2.5", "obj:s")
    mod.rollback()
    assert (f.fmt(1), f.fmt(2.5)) == ("int:1", "obj:2.5")


CLASS_METHODS = """\
import functools

class Parser:
    @functools.singledispatchmethod
    @classmethod
    def parse(cls, x):
        return "obj"

    @parse.register
    @classmethod
    def _(cls, x: int):
        return "int"

    @parse.register
    @staticmethod
    def _(x: bytes):
        return "bytes"
"""


def test_class_and_static_method_implementations_are_edited_and_added(tmp_path, engine):
    mod = Reloader(tmp_path, CLASS_METHODS)
    m = mod.module
    int_impl = m.Parser.__dict__["parse"].dispatcher.registry[int]
    # The int implementation is not the class's `_`: it is edited through the registry.
    edited = CLASS_METHODS.replace('return "int"', 'return "INT"').replace(
        'return "bytes"', 'return "BYTES"')
    mod.reload(edited)
    assert (m.Parser.parse(1), m.Parser.parse(b"")) == ("INT", "BYTES")
    assert m.Parser.__dict__["parse"].dispatcher.registry[int] is int_impl
    mod.rollback()
    assert (m.Parser.parse(1), m.Parser.parse(b"")) == ("int", "bytes")
    mod.reload(CLASS_METHODS + """
    @parse.register
    @classmethod
    def _(cls, x: str):
        return cls.__name__ + LABEL

LABEL = "!"
""")
    assert (m.Parser.parse("s"), m.Parser.parse(1), m.Parser.parse(2.5)) == ("Parser!", "int", "obj")
    assert isinstance(m.Parser.__dict__["parse"].dispatcher.registry[str], classmethod)
    m.LABEL = "?"
    assert m.Parser.parse("s") == "Parser?"
    mod.rollback()
    assert m.Parser.parse("s") == "obj" and str not in m.Parser.__dict__["parse"].dispatcher.registry
