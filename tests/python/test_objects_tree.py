"""The live-object tree over real modules: kinds, registry, containers and node operations."""
import pathlib
import sys
import textwrap

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "objects"))
import symbols  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

import tolvane.tolcore.objects as objects  # noqa: E402
from tolvane.tolcore import public  # noqa: E402
from tolvane.tolcore.objects import base, classes, values  # noqa: E402
from tolvane.tolcore.objects.module import Module  # noqa: E402
from tolvane.tolcore.objects.type_registry import ObjectTypeRegistry  # noqa: E402

# The value kinds in registration order (the values module's export list less its abstract bases).
VALUE_KINDS = [getattr(values, name) for name in values.__all__
               if name not in ("HighPriorityObject", "Iterable")]
CLASS_KINDS = [getattr(classes, name) for name in classes.__all__]

SHOP = """\
import os
from collections import OrderedDict as OD
from os.path import join
TAX = 0.2

def total(x):
    return x * (1 + TAX)

class Cart:
    def load(self):
        pass
"""


@pytest.fixture
def shop(tmp_path, engine):
    path = tmp_path / "shop.py"
    path.write_text(SHOP)

    def prepare(module):
        module.zeta = [1]
        module.alpha = [2]
        module.me = module

    module, node = symbols.module_tree(path, "shop", prepare=prepare)
    return module, node


def test_the_package_publishes_the_modules_export_lists_in_order():
    assert base.__all__ == ["Action", "Object", "Container", "Foreigner"]
    names = [n for n in vars(objects) if not n.startswith("__") and isinstance(
        getattr(objects, n), type)]
    # ModuleRegistry, a dataclass, is made on first read (the start loads no dataclass
    # machinery); it joins the namespace then, and it is the module model's own class.
    assert [n for n in names if n != "ModuleRegistry"] == [
        "Action", "Object", "Container", "Foreigner", *values.__all__, *classes.__all__, "Module",
        "UpdateModule"]
    assert objects.ModuleRegistry is sys.modules["tolvane.tolcore.objects.module"].ModuleRegistry
    assert base.BaseObject.Add.__qualname__ == "BaseObject.Add"
    assert base.Foreigner.Add is base.Object.Add
    assert base.Foreigner.DeepUpdate is base.Object.DeepUpdate
    assert issubclass(base.Object.DeepUpdate, base.BaseObject.DeepUpdate)


def test_registry_holds_the_built_in_kinds_and_then_the_plug_in_kinds():
    registry = symbols.Engine().type_registry
    built_in = [base.Foreigner, *VALUE_KINDS, *CLASS_KINDS, Module]
    assert registry.types == built_in
    in_module = registry.for_container(Module)
    assert in_module[0] is base.Foreigner
    assert registry.for_container(base.Foreigner) == []
    entries = registry.types_by_container
    registry.reset()
    assert registry.types == built_in and registry.types_by_container == entries

    with_plugin = symbols.Engine(plugin_kinds=[base.Foreigner]).type_registry
    assert with_plugin.types == [*built_in, base.Foreigner]
    assert with_plugin.for_container(Module) == [*in_module, base.Foreigner]
    # The registry is indexed at its first question.
    with pytest.raises(TypeError, match="not a node kind"):
        symbols.Engine(plugin_kinds=[int]).type_registry.types


def test_registering_a_namespace_keeps_only_concrete_kinds():
    registry = symbols.Engine().type_registry
    built_in = list(registry.types)
    registry.register({"os": pathlib, "f": len, "Action": base.Action, "Object": base.Object,
                       "Container": base.Container, "Update": base.Object.Update})
    assert registry.types == built_in
    registry.register({"Foreigner": base.Foreigner})
    assert registry.types == [*built_in, base.Foreigner]


def test_kind_constants():
    assert (base.Foreigner.type_name, base.Foreigner.match_weight()) == ("Foreigner", 10000)
    assert base.Foreigner.container_class() == [Module]
    assert base.Object.match_weight() == 1 and base.Container.match_weight() == 50
    assert base.Object.container_class() == [base.Container]
    assert (base.Object.type_name, base.Container.type_name) == ("Object", "Container")
    with pytest.raises(NotImplementedError):
        base.Object.matches("x", 1)


def test_foreign_names(shop):
    module, node = shop
    cases = {"OD": True, "join": True, "zeta": True, "os": False, "TAX": False, "total": False}
    assert {name: base.Foreigner.matches(name, None, node) for name in cases} == cases
    assert base.Foreigner.matches("OD", None, None) is False
    assert base.Foreigner.matches(3, None, node) is False


def test_a_live_module_is_mirrored_in_source_order(shop):
    module, node = shop
    # Names the source does not define come first, sorted; then the source's, in its order.
    # `me` is the module itself and yields no child.
    assert list(node.children) == ["alpha", "zeta", "os", "OD", "join", "TAX", "total", "Cart"]
    assert node.dump() == [
        "shop.alpha: Foreigner", "shop.zeta: Foreigner", "shop.os: Import", "shop.OD: Foreigner",
        "shop.join: Foreigner", "shop.TAX: Variable", "shop.total: Function", "shop.Cart: Class",
        "shop.Cart.load: Method"]
    assert list(node.flatten()) == [line.split(":")[0] for line in node.dump()]
    od = node["OD"]
    assert od.py_obj is module.OD and od.parent == node and od.module == node
    assert (od.name, od.key, od.fullname, od.relative_name) == ("OD", "OD", "shop.OD", "OD")
    assert node.relative_name == "" and node.child_path("x") == "x"
    assert node.get("OD") == od and node.get("") is None and node.get("OD.x") is None
    with pytest.raises(KeyError):
        node["nothing"]


def test_the_source_models_own_tables_give_the_same_tree(tmp_path, engine):
    from tolvane.tolcore.objects.module import Module
    from tolvane.tolcore.source_index import SourceIndex
    path = tmp_path / "shop.py"
    path.write_text(SHOP)
    index = engine.source_index = SourceIndex()
    source = index.add(path, "shop")
    source.preprocess()
    source.process()
    module = symbols.load(path, "shop")
    node = symbols.module_node(module, path, source.symbol)
    node.process()
    _, fake = symbols.module_tree(path, "shop")
    assert node.dump() == fake.dump() == [
        "shop.os: Import", "shop.OD: Foreigner", "shop.join: Foreigner", "shop.TAX: Variable",
        "shop.total: Function", "shop.Cart: Class", "shop.Cart.load: Method"]
    assert [base.Foreigner.matches(n, None, node) for n in ("OD", "os", "TAX")] == [
        True, False, False]


def test_source_order_of_a_namespace(shop):
    module, node = shop
    ordered = node.in_source_order({"a": 1, "TAX": 2, "x": 3, "total": 4, "B": 5})
    assert list(ordered) == ["B", "a", "x", "TAX", "total"]
    assert list(node.in_source_order({"b": 1, "a": 2, "é": 3, "Z": 4})) == ["Z", "a", "b", "é"]


def test_searches_by_identity_and_value(shop):
    module, node = shop
    zeta = node["zeta"]
    assert node.find_by_py_obj(module.zeta) == zeta
    assert node.find_by_py_obj([1]) is None
    assert node.find_by_py_obj(module) == node
    assert zeta.holds_value("zeta", module.zeta) and not zeta.holds_value("zeta", [1])
    assert node.find_by_value("any", module.zeta) == zeta
    assert node.lookup("zeta") == zeta and node.lookup("nothing") is None


def test_descriptions_and_public_views(shop):
    module, node = shop
    od = node["OD"]
    assert od.describe() == str(od) == "Foreigner: shop.OD"
    pretty = od.describe_pretty()
    kind, _, alias = pretty.partition(": ")
    assert kind == "Foreigner" and not set(alias.split(".")) & {"shop", "OD"}
    assert od.describe_pretty() == pretty
    base.Foreigner.namespace = "web"
    try:
        assert od.describe() == "web.Foreigner: shop.OD" and od.namespace == "web"
    finally:
        base.Foreigner.namespace = ""
    view = od.public_view()
    assert type(view) is public.Foreigner
    assert (view.py_obj, view.name, view.fullname, view.namespace) == (module.OD, "OD", "shop.OD", "")
    assert type(view.module) is public.Module and view.module.py_obj is module
    assert view.module.path == pathlib.Path(module.__file__)
    assert type(od.to_public(public.Object)) is public.Object


def test_node_equality(shop):
    module, node = shop
    od = node["OD"]
    same = base.Foreigner(node, module.OD, "OD", node)
    other_value = base.Foreigner(node, dict, "OD", node)
    assert od == same and od != other_value
    assert od != "Foreigner: shop.OD" and od != od.public_view() and od != None  # noqa: E711
    with pytest.raises(TypeError):
        hash(od)
    # Modules compare by full name.
    assert node == symbols.module_node(module, module.__file__)


def test_serialised_state_keeps_no_live_links(shop):
    module, node = shop
    od = node["OD"]
    state = od.__getstate__()
    assert {k: state[k] for k in ("py_obj", "sym", "mod", "par")} == dict.fromkeys(
        ("py_obj", "sym", "mod", "par"))
    assert state["_abc_registry"] is None and (state["name"], state["key"]) == ("OD", "OD")
    copy = base.Foreigner(None, 1, "other")
    copy.__setstate__(state)
    assert (copy.name, copy.key, copy.py_obj, copy.parent, copy.module) == ("OD", "OD", None, None, None)


class Flag(int):
    pass


class Text(str):
    pass


@pytest.mark.parametrize("value, primitive", [
    (None, True), (3, True), (True, True), (2.5, True), ("t", True), (str, True), (bool, True),
    (int, True), (float, True), (Flag(1), False), ([], False), ((), False), ({}, False),
    (Text("t"), False),
])
def test_primitive_values(value, primitive):
    assert base.BaseObject.is_primitive(value) is primitive


class Item:
    def __init__(self, **attrs):
        vars(self).update(attrs)


class Raising:
    __slots__ = ()

    def __eq__(self, other):
        raise ValueError("no")


class NoTruth:
    __slots__ = ()

    def __eq__(self, other):
        return NoTruthResult()


class NoTruthResult:
    def __bool__(self):
        raise ValueError("ambiguous")


class Refusing:
    """A proxy that is not set up: every attribute, __class__ and __dict__ included, raises."""

    def __getattribute__(self, name):
        raise RuntimeError("not set up")


class RefusingProxy:
    """The same without a dictionary of its own, whose comparison asks what it stands for."""
    __slots__ = ()

    def __getattribute__(self, name):
        raise RuntimeError("not set up")

    def __eq__(self, other):
        raise RuntimeError("not set up")


class LookupDict:
    """An object whose class answers __dict__ with a lookup of its own, which fails."""

    @property
    def __dict__(self):
        raise RuntimeError("outside of a request")


def node_of(value):
    return base.Foreigner(None, value, "v")


# Values are made by the test (pytest would ask a refusing proxy for attributes).
@pytest.mark.parametrize("make_a, make_b, same", [
    (lambda: Item(x=1), lambda: Item(x=1), True),
    (lambda: Item(x=1), lambda: Item(x=2), False),
    (lambda: [1, 2], lambda: [1, 2], True),
    (Raising, Raising, False),
    (NoTruth, NoTruth, False),
    # Values that cannot be compared are compared by identity: distinct ones differ.
    (lambda: Item(x=NoTruth()), lambda: Item(x=NoTruth()), False),
    (RefusingProxy, RefusingProxy, False),
    # Their own dictionaries are compared (both empty); the class's lookups are never run.
    (Refusing, Refusing, True),
    (LookupDict, LookupDict, True),
])
def test_same_value(make_a, make_b, same):
    assert node_of(make_a()).same_value(node_of(make_b())) is same


@pytest.mark.parametrize("make", [lambda: Item(x=NoTruth()), Refusing, RefusingProxy, NoTruth,
                                  LookupDict])
def test_a_value_is_the_same_value_as_itself_whatever_it_refuses(make):
    value = make()
    assert node_of(value).same_value(node_of(value)) is True
    assert node_of(value) == node_of(value)


def test_an_interrupt_while_comparing_reaches_the_caller():
    class Interrupting:
        __slots__ = ()

        def __eq__(self, other):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        node_of(Interrupting()).same_value(node_of(Interrupting()))


def test_arrays_and_a_request_proxy_compare_by_identity():
    np = pytest.importorskip("numpy")
    flask = pytest.importorskip("flask")
    table = np.arange(3)
    cases = [(table, table, True), (table, np.arange(3), False),
             (Item(w=table), Item(w=np.arange(3)), False),
             ((table, table), (np.arange(3), np.arange(3)), False),
             (flask.request, flask.request, True), (flask.request, Item(), False)]
    for a, b, same in cases:
        assert node_of(a).same_value(node_of(b)) is same, (a, b)


def test_reclass_instance_points_new_instances_at_the_live_class(tmp_path, engine):
    (tmp_path / "models.py").write_text("class Cart:\n    pass\nclass Slotted:\n    __slots__ = ('a',)\n")
    (tmp_path / "shop2.py").write_text("from models import Cart, Slotted\n")
    sys.path.insert(0, str(tmp_path))
    try:
        module, node = symbols.module_tree(tmp_path / "shop2.py", "shop2")
    finally:
        sys.path.remove(str(tmp_path))
        sys.modules.pop("models", None)
    live_cart = module.Cart

    class Cart:
        pass

    class Slotted:  # a different layout: the interpreter refuses the new class
        pass

    class Basket:
        pass

    for value, expected in [(Cart(), live_cart), (Slotted(), Slotted), (Basket(), Basket),
                            (Refusing(), Refusing), (RefusingProxy(), RefusingProxy)]:
        new_node = base.Foreigner(node, value, "item", node)
        new_node.reclass_instance(node)
        assert type(value) is expected and new_node.py_obj is value


def test_container_bookkeeping(shop):
    module, node = shop
    with symbols.logged() as records:
        node.add_child(None)
    assert [(r.levelno, r.getMessage()) for r in records] == [(40, "Attempted to add None as child")]
    before = list(node.children)
    replacement = base.Foreigner(node, 5, "OD", node)
    node.add_child(replacement)
    assert list(node.children) == before and node["OD"].py_obj == 5
    assert base.Foreigner.create("zz", 3, node).parent == node


def test_without_engine_no_module_node_is_made(tmp_path):
    path = tmp_path / "lonely.py"
    path.write_text("x = 1\n")
    with pytest.raises(RuntimeError, match="Core not ready"):
        Module(symbols.load(path, "lonely"), "lonely", path)


def test_module_filter_skips_dunders_debugger_names_builtins_and_the_main_guard(tmp_path, engine):
    path = tmp_path / "guarded.py"
    path.write_text(textwrap.dedent("""\
        if __name__ == "__main__":
            from os import sep
    """))

    def prepare(module):
        module.sep = "/"
        module._pydev_x = 1
        module.__dunder__ = 1
        module.__all__ = []
        module.len = len

    module, node = symbols.module_tree(path, "guarded", prepare=prepare)
    assert list(node.children) == ["__all__"]
