"""Who keeps a node alive: holders keep a node's parent, module and full name; trees that
nobody holds are freed at once, without the cycle collector."""
import contextlib
import gc
import os
import pathlib
import sys
import weakref

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "objects"))
import symbols  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

from tolvane.tolcore.objects import base  # noqa: E402


class Marker:
    pass


@contextlib.contextmanager
def collector_off():
    """Freeing must not wait for the cycle collector: a node cycle held in C++ would never be
    found by it."""
    was = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was:
            gc.enable()


@pytest.fixture
def cart(tmp_path, engine):
    """A maker of the tree of cart.py, whose names `first` and `second` hold markers that only
    the tree keeps (the live module lets go of them once the tree is built). A maker, because
    pytest keeps a fixture's value until the test ends."""
    path = tmp_path / "cart.py"
    path.write_text("from os import sep\n")
    refs = {}

    def prepare(module):
        for name in ("first", "second"):
            marker = Marker()
            refs[name] = weakref.ref(marker)
            setattr(module, name, marker)

    def make():
        module, node = symbols.module_tree(path, "cart", prepare=prepare)
        del module.first, module.second
        return module, node, refs

    return make


def test_a_held_node_keeps_its_parent_module_and_full_name(cart):
    module, node, refs = cart()
    sep = node["sep"]
    del node
    gc.collect()
    assert sep.fullname == "cart.sep" and sep.relative_name == "sep"
    assert sep.parent.fullname == "cart" and sep.module.py_obj is module
    assert sep.parent["first"].py_obj is refs["first"]()  # the whole tree stays as it was
    update = base.Object.Update(obj=sep, new_obj=base.Foreigner(None, "/", "sep"))
    update.execute([])
    assert module.sep == "/"
    update.rollback()
    assert module.sep is os.sep


def test_an_action_keeps_the_tree_of_its_nodes(cart):
    module, node, refs = cart()
    update = base.Object.Update(obj=node["sep"], new_obj=base.Foreigner(None, "/", "sep"))
    with collector_off():
        del node
        assert update.obj.parent.fullname == "cart" and refs["first"]() is not None
        update.execute([])
        assert module.sep == "/"
        del update
        assert refs["first"]() is None and refs["second"]() is None


def test_dropped_trees_are_freed_at_once(cart):
    module, node, refs = cart()
    with collector_off():
        first = node["first"]
        del node
        assert first.parent["second"].py_obj is refs["second"]()
        del first
        assert refs["first"]() is None and refs["second"]() is None
    gc.collect()
    assert gc.garbage == []


def test_processing_again_frees_the_old_children_that_nobody_holds(cart):
    module, node, refs = cart()
    with collector_off():
        old = node["first"]
        node.process()  # the module model empties the children and processes again
        assert list(node.children) == ["sep"]
        assert refs["second"]() is None  # nobody held it
        assert old.parent == node and old.fullname == "cart.first"
        del old
        assert refs["first"]() is None


def test_a_lone_node_holds_the_container_it_was_made_for(cart):
    module, node, refs = cart()
    with collector_off():
        made = base.Foreigner(node, 5, "later", node)
        del node
        assert made.fullname == "cart.later" and made.parent["first"].py_obj is refs["first"]()
        del made
        assert refs["first"]() is None
