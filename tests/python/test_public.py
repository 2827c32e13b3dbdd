"""The public views as a user's hook receives and reads them."""
import dataclasses
import pathlib
import typing

import pytest

from conftest import run_python

import tolvane.tolcore.public as public
import tolvane.tolcore.support.dataclasses as support_dataclasses

ALL = ["Object", "Variable", "All", "Dictionary", "Import", "Iterable", "List", "Tuple",
       "Function", "Lambda", "Container", "Class", "DataClass", "Method", "LambdaMethod",
       "PropertyMethod", "PropertyGet", "PropertyDel", "PropertySet", "Property", "ClassMethod",
       "StaticMethod", "Enum", "EnumAttr", "Foreigner", "Reference", "Module", "Action", "Add",
       "Update", "Delete", "DeepUpdate", "UpdateFrame"]
UNLISTED = ["DecoratedFunctionObject", "CachedFunction", "MockedFunction", "DecoratedFunction",
            "CachedStaticMethod", "CachedClassMethod", "DecoratedStaticMethod",
            "DecoratedMethodObject"]

# View class -> the names of its bases, in declaration order.
TREE = {
    "Object": ["object"], "Variable": ["Object"], "All": ["Object"], "Dictionary": ["Object"],
    "Import": ["Object"], "Iterable": ["Object"], "List": ["Iterable"], "Tuple": ["Iterable"],
    "Function": ["Object"], "DecoratedFunctionObject": ["Function"],
    "CachedFunction": ["Function"], "MockedFunction": ["Object"],
    "DecoratedFunction": ["Function"], "Lambda": ["Function"], "Container": ["Object"],
    "Class": ["Container"], "DataClass": ["Class"], "Method": ["Function"],
    "LambdaMethod": ["Method", "Function"], "PropertyMethod": ["Method"],
    "PropertyGet": ["PropertyMethod"], "PropertyDel": ["PropertyMethod"],
    "PropertySet": ["PropertyMethod"], "Property": ["Method"], "ClassMethod": ["Method"],
    "StaticMethod": ["Method"], "CachedStaticMethod": ["Method"],
    "CachedClassMethod": ["Method"], "DecoratedStaticMethod": ["Method"],
    "DecoratedMethodObject": ["Method"], "Enum": ["Class"], "EnumAttr": ["Object"],
    "Foreigner": ["Object"], "Reference": ["Object"], "Module": ["Object"],
    "Action": ["object"], "Add": ["Action"], "Update": ["Action"], "Delete": ["Action"],
    "DeepUpdate": ["Action"], "UpdateFrame": ["Action"],
}
ACTION_VIEWS = ["Action", "Add", "Update", "Delete", "DeepUpdate", "UpdateFrame"]
# Every object view that takes the five common fields.
OBJECT_VIEWS = [n for n in TREE if n not in ACTION_VIEWS and n != "Module"]


def handler():
    pass


MODULE = object()


def module_view(fullname="app.views", namespace=""):
    return public.Module(MODULE, fullname.rpartition(".")[2], fullname, namespace,
                         pathlib.Path("/p/app/views.py"))


def view(cls_name, fullname="app.views.handler", namespace="", value=handler):
    return getattr(public, cls_name)(value, module_view(), fullname.rpartition(".")[2],
                                     fullname, namespace)


class TestModule:
    def test_star_import_gives_exactly_the_listed_names(self):
        namespace = {}
        exec("from tolvane.tolcore.public import *", namespace)
        namespace.pop("__builtins__")
        assert public.__all__ == ALL and len(ALL) == 33
        assert sorted(namespace) == sorted(ALL)
        assert all(namespace[n] is getattr(public, n) for n in ALL)

    def test_unlisted_classes_are_reachable_by_name(self):
        from tolvane.tolcore.public import CachedFunction, DecoratedMethodObject  # noqa: F401

        assert not set(UNLISTED) & set(ALL)
        assert all(issubclass(getattr(public, n), public.Object) for n in UNLISTED)

    def test_other_names_the_module_binds(self):
        assert public.Path is pathlib.Path
        assert public.Any is typing.Any and public.Optional is typing.Optional
        assert public.TYPE_CHECKING is False
        assert public.field is support_dataclasses.field
        # The configured decorator: a dataclass without a generated text form.
        @public.dataclass
        class Record:
            x: int

        assert Record(1) == Record(1) and repr(Record(1)).startswith("<")
        for name in ["List", "Tuple", "Enum", "Property"]:
            assert getattr(public, name).__module__ == "tolvane.tolcore.public"

    def test_class_tree(self):
        for name, bases in TREE.items():
            cls = getattr(public, name)
            assert [b.__name__ for b in cls.__bases__] == bases, name
            assert cls.__module__ == "tolvane.tolcore.public" and cls.__qualname__ == name
        assert [c.__name__ for c in public.LambdaMethod.__mro__] == [
            "LambdaMethod", "Method", "Function", "Object", "object"]

    def test_isinstance_across_the_tree(self):
        functions = [n for n in OBJECT_VIEWS if issubclass(getattr(public, n), public.Method)]
        functions += ["DecoratedFunction", "Lambda", "CachedFunction", "DecoratedFunctionObject"]
        assert len(functions) == 17
        for name in functions:
            assert isinstance(view(name), public.Function), name
        assert not isinstance(view("MockedFunction"), public.Function)
        for name in ["Class", "DataClass", "Enum"]:
            assert isinstance(view(name), public.Container)
        assert isinstance(view("List"), public.Iterable) and isinstance(view("Tuple"),
                                                                          public.Iterable)
        assert isinstance(module_view(), public.Object)
        assert not isinstance(view("Variable"), public.Action)
        assert not issubclass(public.Action, public.Object)


FRESH_ORDER = """
import dataclasses, typing
import tolvane.tolcore.public as public

names = dir(public)
print(all(n in names for n in %r))
# A subclass asked for first brings its bases along: one tree, whichever class comes first.
lambda_method = public.LambdaMethod
print([c.__name__ for c in lambda_method.__mro__])
print(issubclass(lambda_method, public.Method) and issubclass(public.Method, public.Function))
print(typing.get_type_hints(public.Object)["module"] == typing.Optional[public.Module])
print([f.name for f in dataclasses.fields(public.Delete)], public.Delete.__dataclass_params__.repr)
namespace = {}
exec("from tolvane.tolcore.public import *", namespace)
print(sorted(n for n in namespace if n != "__builtins__") == sorted(public.__all__))
print(namespace["Object"] is public.Object is lambda_method.__mro__[3])
try:
    public.Nothing
except AttributeError as e:
    print(e)
del public.Tuple
print(hasattr(public, "Tuple"), "Tuple" in dir(public))
"""


class TestMadeOnFirstUse:
    def test_fresh_interpreter_in_any_order(self):
        out = run_python(FRESH_ORDER % (ALL + UNLISTED,))
        assert out.returncode == 0, out.stderr
        assert out.stdout.splitlines() == [
            "True",
            "['LambdaMethod', 'Method', 'Function', 'Object', 'object']",
            "True",
            "True",
            "['obj'] False",
            "True",
            "True",
            "module 'tolvane.tolcore.public' has no attribute 'Nothing'",
            "False False",
        ]


class TestFields:
    def test_object_fields(self):
        fields = dataclasses.fields(public.Object)
        assert [(f.name, f.type) for f in fields] == [
            ("py_obj", typing.Any), ("module", typing.Optional["Module"]), ("name", str),
            ("fullname", str), ("namespace", str)]
        assert all(f.init and f.default is dataclasses.MISSING for f in fields)
        assert typing.get_type_hints(public.Object)["module"] == typing.Optional[public.Module]
        for name in OBJECT_VIEWS:
            assert dataclasses.fields(getattr(public, name)) == fields, name

    def test_module_fields(self):
        fields = dataclasses.fields(public.Module)
        assert [f.name for f in fields] == ["py_obj", "module", "name", "fullname", "namespace",
                                            "path"]
        module = fields[1]
        assert (module.init, module.default, module.type) == (False, None,
                                                              typing.Optional["Module"])
        assert fields[5].type is pathlib.Path
        m = public.Module("obj", "views", "app.views", "", "/p/app/views.py")
        assert m.module is None and "module" not in vars(m)
        assert public.Module.__match_args__ == ("py_obj", "name", "fullname", "namespace", "path")

    def test_action_fields_and_name(self):
        assert [(f.name, f.type) for f in dataclasses.fields(public.Action)] == [
            ("obj", public.Object)]
        for name in ACTION_VIEWS:
            action = getattr(public, name)(obj=view("Function"))
            assert action.name == name
            assert dataclasses.fields(action) == dataclasses.fields(public.Action)
        with pytest.raises(AttributeError):
            public.Action(view("Function")).name = "Other"

    def test_every_view_is_a_plain_unordered_dataclass(self):
        for name in TREE:
            cls = getattr(public, name)
            params = cls.__dataclass_params__
            assert (params.init, params.repr, params.eq, params.order, params.frozen) == (
                True, False, True, False, False), name
            assert cls.__hash__ is None, name
            assert ("__repr__" in vars(cls)) == (name in ["Object", "Action"]), name

    def test_constructors(self):
        args = (handler, module_view(), "handler", "app.views.handler", "")
        by_keyword = public.Function(py_obj=handler, module=args[1], name="handler",
                                     fullname="app.views.handler", namespace="")
        assert public.Function(*args) == by_keyword
        assert by_keyword.module is args[1]
        m = public.Module(py_obj=1, name="views", fullname="app.views", namespace="", path="p")
        assert m.path == "p"  # nothing is converted
        with pytest.raises(TypeError):
            public.Module(1, None, "views", "app.views", "", "p")
        with pytest.raises(TypeError, match="module"):
            public.Module(py_obj=1, module=None, name="views", fullname="app.views",
                          namespace="", path="p")
        with pytest.raises(TypeError):
            public.Function(handler, None, "handler", "app.views.handler")
        with pytest.raises(TypeError):
            public.Update()


class TestEquality:
    def test_views_of_the_same_moment_are_equal(self):
        assert view("Function") == view("Function")
        assert view("Function") != view("Method")
        assert view("Function").__eq__(view("Method")) is NotImplemented
        assert view("Function") != view("Function", fullname="app.views.other")
        assert public.Update(view("Function")) == public.Update(view("Function"))
        assert public.Add(view("Function")) != public.Update(view("Function"))
        assert module_view() == module_view()

    def test_identical_values_do_not_call_their_equality(self):
        class Strict:
            calls = 0

            def __eq__(self, other):
                Strict.calls += 1
                raise ValueError("ambiguous truth value")

            __hash__ = None

        value = Strict()
        assert view("Variable", value=value) == view("Variable", value=value)
        assert Strict.calls == 0
        with pytest.raises(ValueError, match="ambiguous"):
            view("Variable", value=value) == view("Variable", value=Strict())
        assert Strict.calls == 1

    def test_views_are_unhashable(self):
        for v in [view("Function"), module_view(), public.Update(view("Function"))]:
            with pytest.raises(TypeError, match="unhashable"):
                {v}
            with pytest.raises(TypeError, match="unhashable"):
                {v: 1}


class Formatted:
    """Formats differently from its str(): the text forms use format(value, "")."""

    def __format__(self, spec):
        return "formatted" + spec

    def __str__(self):
        return "str"


class Falsy(str):
    def __bool__(self):
        return False


class TestTextForms:
    @pytest.mark.parametrize("cls_name, fullname, namespace, text", [
        ("Function", "app.views.handler", "", "app.views.handler: Function"),
        ("Object", "app.data.frame", "Pandas", "app.data.frame: Pandas.Object"),
        ("Method", "app.views.View.get", "", "app.views.View.get: Method"),
        ("CachedFunction", "app.views.cached", "", "app.views.cached: CachedFunction"),
        ("Variable", "app.views.SETTINGS.debug", "", "app.views.SETTINGS.debug: Variable"),
        ("Tuple", "app.views.PAIR.0", "", "app.views.PAIR.0: Tuple"),
        ("Object", "handler", "", "handler: Object"),
        ("Object", 42, None, "42: Object"),
        ("Object", Formatted(), Formatted(), "formatted: formatted.Object"),
        ("Object", "x", Falsy("ns"), "x: Object"),
    ])
    def test_object_views(self, cls_name, fullname, namespace, text):
        v = getattr(public, cls_name)(handler, None, "name", fullname, namespace)
        assert repr(v) == str(v) == text

    @pytest.mark.parametrize("cls_name", [
        n for n in public.__all__ if n != "Module"
        and issubclass(getattr(public, n), public.Object)])
    def test_every_object_view_shows_its_class_name(self, cls_name):
        v = getattr(public, cls_name)(handler, None, "name", "app.x", "")
        assert repr(v) == str(v) == f"app.x: {cls_name}"

    def test_module_and_subclass_forms(self):
        assert repr(module_view()) == "app.views: Module"
        assert repr(module_view(namespace="Django")) == "app.views: Django.Module"

        class Custom(public.Function):
            pass

        assert repr(Custom(handler, None, "h", "app.h", "")) == "app.h: Custom"

    @pytest.mark.parametrize("action, obj, text", [
        ("Update", view("Function"), "Update Function: app.views.handler"),
        ("Update", module_view(), "Update Module: app.views"),
        ("Update", view("Object", "app.data.frame", "Pandas"),
         "Update Pandas.Object: app.data.frame"),
        ("Add", view("Class", "app.views.View"), "Add Class: app.views.View"),
        ("Delete", view("Method", "app.views.View.get"), "Delete Method: app.views.View.get"),
        ("DeepUpdate", view("Function"), "DeepUpdate Function: app.views.handler"),
        ("UpdateFrame", view("Function"), "UpdateFrame Function: app.views.handler"),
        ("Action", view("Variable", "app.views.x"), "Action Variable: app.views.x"),
    ])
    def test_action_views(self, action, obj, text):
        v = getattr(public, action)(obj)
        assert repr(v) == str(v) == text

    def test_action_form_reads_the_object_view(self):
        class Retry(public.Update):
            pass

        obj = public.Object(handler, None, "frame", Formatted(), Formatted())
        assert repr(Retry(obj)) == "Retry formatted.Object: formatted"

    def test_hook_receives_printable_lists(self):
        actions = [public.Update(view("Function")), public.Update(module_view())]
        assert repr(actions) == "[Update Function: app.views.handler, Update Module: app.views]"
