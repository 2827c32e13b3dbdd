"""The class and member kinds in the object tree: their registration, which kind each value of a
class (and the values where kinds of equal weight meet) becomes, and the nodes they build."""
import dataclasses
import enum
import functools
import operator
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "classes"))
from projects import TRACE, project  # noqa: E402,F401 (fixture)

import tolvane.tolcore.objects as objects  # noqa: E402
from tolvane.tolcore import public  # noqa: E402
from tolvane.tolcore.objects import base, classes, values  # noqa: E402
from tolvane.tolcore.objects.module import Module  # noqa: E402

EXPORTS = ["Property", "PropertyGet", "PropertySet", "PropertyDel", "Class", "DataClass",
           "Method", "DecoratedMethod", "CachedMethod", "ClassMethod", "DecoratedClassMethod",
           "CachedClassMethod", "StaticMethod", "Enum", "EnumAttr", "LambdaMethod",
           "DecoratedStaticMethod", "CachedStaticMethod", "DecoratedMethodObject"]


def test_the_class_kinds_are_registered_in_their_export_order(project):
    assert classes.__all__ == EXPORTS
    registry = project("x = 1\n").engine.type_registry
    names = [kind.__name__ for kind in registry.types]
    assert names[15:34] == EXPORTS and names[14] == "DecoratedFunctionObject"
    assert names[34] == "Module"
    for hidden in ("WrapperDescriptor", "PropertyMethod", "BoundFunctionWrapper"):
        assert hidden not in names and hidden not in vars(objects)
    # A kind admitted into Class is admitted into every kind derived from it.
    for container in (classes.Class, classes.DataClass, classes.Enum):
        assert classes.Method in registry.for_container(container)
    assert classes.EnumAttr in registry.for_container(classes.Enum)
    assert classes.EnumAttr not in registry.for_container(classes.Class)
    assert [k for k in registry.for_container(classes.Property) if
            issubclass(k, classes.Method)] == [classes.PropertyGet, classes.PropertySet,
                                               classes.PropertyDel]
    assert classes.Method not in registry.for_container(Module)


@pytest.mark.parametrize("kind, weight, containers", [
    (classes.Class, 30, ["Class", "Module"]),
    (classes.DataClass, 30, ["Class", "Module"]),
    (classes.Enum, 40, ["Module", "Class"]),
    (classes.EnumAttr, 40, ["Enum"]),
    (classes.Property, 10, ["Class"]),
    (classes.PropertySet, 10, ["Property"]),
    (classes.Method, 10, ["Class"]),
    (classes.DecoratedMethod, 12, ["Class"]),
    (classes.DecoratedMethodObject, 12, ["Class"]),
    (classes.CachedMethod, 30, ["Class"]),
    (classes.LambdaMethod, 20, ["Class"]),
    (classes.ClassMethod, 15, ["Class"]),
    (classes.DecoratedClassMethod, 30, ["Class"]),
    (classes.CachedClassMethod, 40, ["Class"]),
    (classes.StaticMethod, 20, ["Class"]),
    (classes.DecoratedStaticMethod, 30, ["Class"]),
    (classes.CachedStaticMethod, 40, ["Class"]),
])
def test_kind_constants(kind, weight, containers):
    assert (kind.type_name, kind.match_weight()) == (kind.__name__, weight)
    assert [c.__name__ for c in kind.container_class()] == containers


MEMBERS = """\
import dataclasses
import enum
import functools
import operator


""" + TRACE + """

class Holder:
    def __init__(self, fn):
        self.fn = fn

    def __call__(self, *args):
        return self.fn(*args)


def module_function(self):
    return 1


class Members:
    def plain(self):
        return 1

    def renamed(self):
        return 1

    renamed.__name__ = "other"

    def __init__(self):
        pass

    alias = plain
    borrowed = module_function

    @trace
    def decorated(self):
        return 1

    @Holder
    def held(self):
        return 1

    @functools.lru_cache
    def cached(self):
        return 1

    lam = lambda self: 1  # noqa: E731

    @classmethod
    def cm(cls):
        return 1

    @classmethod
    @trace
    def traced_cm(cls):
        return 1

    @classmethod
    @functools.lru_cache
    def cached_cm(cls):
        return 1

    @staticmethod
    def sm():
        return 1

    @staticmethod
    @trace
    def traced_sm():
        return 1

    @staticmethod
    @functools.lru_cache
    def cached_sm():
        return 1

    static_lambda = staticmethod(lambda: 1)
    chained = classmethod(property(lambda cls: 1))

    @property
    def prop(self):
        return 1

    width = property(operator.attrgetter("prop"))
    count = 3

    class Nested:
        pass

    class Colors(enum.Enum):
        RED = 1

    @dataclasses.dataclass
    class Record:
        x: int = 0
"""


def test_which_kind_each_member_of_a_class_becomes(project):
    members = project(MEMBERS).tree()["Members"]
    kinds = {name: type(node).__name__ for name, node in members.children.items()}
    assert kinds == {
        "plain": "Method", "__init__": "Method",
        # A second name for a member, and a module function in a class body: aliases of nodes
        # the tree holds. A function under a name it does not carry: mocked.
        "alias": "Reference", "borrowed": "Reference", "renamed": "MockedFunction",
        "decorated": "DecoratedMethod", "held": "DecoratedMethodObject",
        "cached": "CachedMethod", "lam": "LambdaMethod",
        "cm": "ClassMethod", "traced_cm": "DecoratedClassMethod",
        "cached_cm": "CachedClassMethod", "sm": "StaticMethod",
        "traced_sm": "DecoratedStaticMethod", "cached_sm": "CachedStaticMethod",
        # A static lambda is callable and named "<lambda>": the lambda kind takes functions only.
        "static_lambda": "StaticMethod",
        # A classmethod over a property holds no function: a plain value.
        "chained": "Variable",
        "prop": "Property",
        # A property whose getter is no Python function has no code to update: a plain value.
        "width": "Variable", "count": "Variable",
        "Nested": "Class", "Colors": "Enum", "Record": "DataClass"}
    views = {name: type(members[name].public_view()).__name__ for name in (
        "decorated", "cached", "held", "lam", "traced_cm", "cached_cm", "traced_sm", "prop")}
    assert views == {"decorated": "Method", "cached": "Method", "held": "DecoratedMethodObject",
                     "lam": "LambdaMethod", "traced_cm": "ClassMethod",
                     "cached_cm": "CachedClassMethod", "traced_sm": "DecoratedStaticMethod",
                     "prop": "Property"}
    assert repr(members["lam"]).startswith("LambdaMethod(module=Module: mod, py_obj=")
    assert list(members["prop"].children) == ["fget"]
    assert [type(n).__name__ for n in members["Colors"].children.values()] == ["EnumAttr"]
    assert list(members["Record"].children) == ["x", "__init__", "__repr__"]


TIES = """\
import dataclasses

from collections import OrderedDict as First
from collections import OrderedDict as Second

globals()["Made"] = type("Made", (), {})


def as_class(fn):
    return type(fn.__name__, (), {"__wrapped__": fn})


@as_class
def thing():
    return 1


@dataclasses.dataclass
class Point:
    x: int = 0


class Plain:
    pass
"""


def test_which_kind_wins_where_kinds_of_equal_weight_meet(project):
    tree = project(TIES).tree()
    kinds = {name: type(node).__name__ for name, node in tree.children.items()}
    # Reference and Foreigner (10000): a foreign name holding a value the tree has is an alias.
    assert (kinds["First"], kinds["Second"]) == ("Foreigner", "Reference")
    # A class set through globals() without a binding in the source: a foreign name.
    assert kinds["Made"] == "Foreigner"
    # A class made by decorating a def: no class statement for the class kind (30), the
    # function kept by the object the decorator returned (30).
    assert kinds["thing"] == "DecoratedFunctionObject"
    # DataClass and Class (30): the dataclass kind, registered later.
    assert (kinds["Point"], kinds["Plain"]) == ("DataClass", "Class")


@pytest.mark.parametrize("kind, value, key, expected", [
    (classes.Class, dict, "dict", True),
    (classes.Class, dict, "Mapping", False),  # an alias
    (classes.Class, 3, "x", False),
    (classes.Enum, enum.Enum("Hue", "RED"), "Colour", True),  # any name
    (classes.EnumAttr, enum.Enum("Hue", "RED").RED, "RED", True),
    (classes.Property, property(lambda self: 1), "p", True),
    (classes.Property, property(operator.attrgetter("p")), "p", False),
    (classes.Property, type("Sub", (property,), {})(lambda self: 1), "p", True),
    (classes.DataClass, dataclasses.dataclass(type("Empty", (), {})), "Empty", True),
    (classes.LambdaMethod, staticmethod(lambda: 1), "s", False),
    (classes.ClassMethod, classmethod(property(lambda cls: 1)), "c", False),
    (classes.CachedStaticMethod, staticmethod(functools.lru_cache(lambda: 1)), "c", True),
])
def test_kind_level_tests(kind, value, key, expected):
    assert kind.matches(key=key, py_obj=value) is expected


CLASSES = """\
import os


class Outer:
    __all__ = ["inner"]
    from os import sep
    value = 1

    @property
    def both(self):
        return 1

    @both.setter
    def both(self, v):
        pass

    @both.deleter
    def both(self):
        pass

    class Inner:
        def deep(self):
            return 1
"""


def test_a_class_node_mirrors_what_its_body_binds(project):
    mod = project(CLASSES)
    mod.module.Outer.attached = 1  # set from outside: no child
    outer = mod.tree()["Outer"]
    assert list(outer.children) == ["__all__", "value", "both", "Inner"]
    assert outer.should_ignore("__all__", None) is False
    assert outer.should_ignore("sep", None) is True
    both = outer["both"]
    assert list(both.children) == ["fget", "fset", "fdel"]
    assert (type(both.getter), type(both.setter), type(both.deleter)) == (
        classes.PropertyGet, classes.PropertySet, classes.PropertyDel)
    assert both["fset"].owner_class == outer and both.owner_class == outer
    assert both["fset"].symbol.full_name == "mod.Outer.both.fset"
    assert classes.PropertySet.accessor_key("both") == "both.fset"
    assert classes.PropertyGet.accessor_attribute == "fget"
    inner = outer["Inner"]
    assert inner["deep"].owner_class == inner and inner.fullname == "mod.Outer.Inner"
    assert type(outer.public_view()) is public.Class
    assert type(both["fset"].public_view()) is public.PropertySet


def test_reclassing_a_class_node_takes_the_live_class_of_its_name(project):
    tree = project(CLASSES).tree()
    inner = tree["Outer"]["Inner"]
    stranger = classes.Class(tree, type("Inner", (), {}), "Inner", tree["Outer"])
    stranger.reclass_instance(tree["Outer"])
    assert stranger.py_obj is inner.py_obj
    lone = classes.Class(tree, type("Lone", (), {}), "Lone", tree["Outer"])
    before = lone.py_obj
    lone.reclass_instance(tree["Outer"])
    assert lone.py_obj is before


def test_a_property_getter_that_is_no_python_function_fails_when_asked_for(project):
    tree = project(CLASSES).tree()
    node = classes.Property(tree, property(len), "p", tree["Outer"])
    with pytest.raises(AssertionError):
        node.make_getter()


def test_the_generated_methods_of_a_dataclass(project):
    mod = project("import dataclasses\n\n\n@dataclasses.dataclass(repr=False)\n"
                  "class Point:\n    x: int = 0\n")
    point = mod.tree()["Point"]
    init, rep = point["__init__"], point["__repr__"]
    assert type(init).__name__ == "WrapperDescriptor"
    assert init.py_obj is mod.module.Point.__init__ and rep.py_obj is object.__repr__
    assert (init.symbol.name, init.symbol.full_name, init.symbol.kind) == (
        "__init__", "mod.Point.__init__", "Function")
    assert init.symbol.span.file_lines == [] and init.has_code() is False
    with pytest.raises(RuntimeError, match="WrapperDescriptor objects do not have code objs"):
        init.function_code()
    assert repr(init).startswith("WrapperDescriptor(module=Module: mod, py_obj=")
    assert type(init.public_view()) is public.Method
    assert classes.DataClass.dataclass_attributes == [
        "__dataclass_fields__", "__annotations__", "__dataclass_params__"]
