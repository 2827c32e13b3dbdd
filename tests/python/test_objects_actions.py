"""Comparing live and new module trees into actions; executing and rolling them back."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "objects"))
import symbols  # noqa: E402
from symbols import engine  # noqa: E402,F401 (fixture)

from tolvane.tolcore import public  # noqa: E402
from tolvane.tolcore.objects import base  # noqa: E402

OLD = "from os.path import join, split\nfrom os import sep\n"
NEW = "from os.path import join, basename\nfrom os import sep\n"


def module_trees(tmp_path, name, old, new):
    """The live module and tree of `name`.py holding `old`, then those of the file saved as
    `new`."""
    path = tmp_path / f"{name}.py"
    path.write_text(old)
    live, live_node = symbols.module_tree(path, name)
    path.write_text(new)
    return (live, live_node, *symbols.module_tree(path, name))


@pytest.fixture
def trees(tmp_path, engine):
    """The live tree of cart.py and the tree of its changed copy."""
    return module_trees(tmp_path, "cart", OLD,
                        NEW.replace("sep", "sep as sep_was, pathsep as sep"))


def test_comparison_yields_adds_deletes_and_updates(trees, engine):
    live, live_node, new, new_node = trees
    with symbols.logged() as records:
        actions = live_node.compare(new_node)
    assert [str(a) for a in actions] == [
        "Add Foreigner: cart.basename", "Add Foreigner: cart.sep_was",
        "Delete Foreigner: cart.split", "Update Foreigner: cart.sep"]
    assert [type(a) for a in actions] == [base.Object.Add, base.Object.Add, base.Object.Delete,
                                          base.Foreigner.Update]
    add, _, delete, update = actions
    assert add.parent == live_node and add.obj.py_obj is new.basename
    assert delete.parent == live_node and update.obj.py_obj is live.sep
    assert update.new_obj.py_obj is new.sep
    # `join` is unchanged: no lookup of its users.
    assert engine.source_index.asked == ["cart.split", "cart.sep"]
    logged = [r.getMessage() for r in records]
    assert logged[0] == "Comparing container objects"
    assert logged.count("No modules with use") == 2
    assert all(m.startswith("Looking for use \"") for m in logged if m.startswith("Looking"))
    fields = records[0].data
    assert set(fields) == {"container", "old", "new"} and "cart" not in repr(fields)
    assert [line.split(": ")[1] for line in fields["old"]] == ["Foreigner"] * 3


def test_actions_execute_and_roll_back_with_identity(trees):
    live, live_node, new, new_node = trees
    old_split, old_sep = live.split, live.sep
    actions = live_node.compare(new_node)
    recorded = []
    for action in actions:
        action.execute(recorded)
        action.finish()
    assert recorded == actions
    assert live.basename is new.basename and live.sep is new.sep and not hasattr(live, "split")
    for action in reversed(recorded):
        action.rollback()
    assert live.split is old_split and live.sep is old_sep
    assert not hasattr(live, "basename") and not hasattr(live, "sep_was")


def test_rolling_back_an_add_restores_what_the_name_held(trees):
    live, live_node, new, new_node = trees
    earlier = object()
    live.basename = earlier  # bound but not mirrored by the tree
    add = base.Object.Add(obj=new_node["basename"], parent=live_node)
    add.execute([])
    assert live.basename is new.basename
    add.rollback()
    assert live.basename is earlier
    # An add that never bound its name rolls back without error.
    base.Object.Add(obj=new_node["basename"], parent=live_node).rollback()


def test_a_failing_action_is_recorded_before_it_fails(trees):
    live, live_node, new, new_node = trees
    recorded = []
    delete = base.Object.Delete(obj=live_node["split"], parent=live_node)
    del live.split
    with pytest.raises(AttributeError):
        delete.execute(recorded)
    assert recorded == [delete]
    update = base.Object.Update(obj=live_node, new_obj=new_node)
    with pytest.raises(AssertionError):
        update.execute(recorded)
    assert recorded == [delete, update]
    with pytest.raises(AssertionError):
        update.rollback()
    with pytest.raises(NotImplementedError):
        base.Action(obj=live_node).execute(recorded)
    assert len(recorded) == 2
    for make in (lambda: base.Object.Add(obj=new_node["basename"], parent=None),
                 lambda: base.Object.Update(obj=live_node["sep"], new_obj=None),
                 lambda: base.Action(obj=None),
                 lambda: live_node["sep"].compare(None)):
        with pytest.raises(TypeError):
            make()


def test_first_level_actions_only_record_themselves(trees):
    live, live_node, new, new_node = trees
    old_sep = live.sep
    recorded = []
    for action in (base.BaseObject.Add(obj=new_node["basename"]),
                   base.BaseObject.Delete(obj=live_node["split"]),
                   base.BaseObject.Update(obj=live_node["sep"], new_obj=new_node["sep"])):
        action.execute(recorded)
    assert len(recorded) == 3 and live.sep is old_sep and hasattr(live, "split")
    live.sep = "changed"
    recorded[2].rollback()  # the first-level update still stores the old value
    assert live.sep is old_sep


def test_action_equality(trees):
    live, live_node, new, new_node = trees
    node = new_node["basename"]
    twin = base.Foreigner(new_node, node.py_obj, "basename", new_node)
    assert base.Object.Add(obj=node, parent=live_node) == base.Object.Add(obj=twin, parent=live_node)
    assert base.Object.Add(obj=node, parent=live_node) != base.BaseObject.Add(obj=node)
    assert base.Object.Add(obj=node, parent=live_node) != base.Object.Delete(obj=node, parent=live_node)
    assert base.Action(obj=node) == base.Action(obj=twin)
    assert base.Action(obj=node) != node and base.Action(obj=node) != "Action Foreigner: cart.basename"
    assert base.Action(obj=node) != None  # noqa: E711


def test_descriptions_log_and_public_views(trees):
    live, live_node, new, new_node = trees
    update = base.Object.Update(obj=live_node["sep"], new_obj=new_node["sep"])
    assert update.describe() == str(update) == "Update Foreigner: cart.sep"
    pretty = update.describe_pretty()
    assert pretty.startswith("Update Foreigner: ") and "cart" not in pretty
    with symbols.logged() as records:
        update.log()
    assert [(r.levelno, r.getMessage(), r.data) for r in records] == [(20, pretty, {})]
    view = update.public_view()
    assert type(view) is public.Update and view.obj.py_obj is live.sep
    assert vars(view).keys() == {"obj"}
    assert type(base.Action(obj=live_node["sep"]).public_view()) is public.Action
    assert update.priority == 100 and update.name == "Update"
    # Class-level constants and the class-level test, read from the action classes themselves.
    assert [(cls.name, cls.priority) for cls in (base.Action, base.Object.Add,
                                                 base.BaseObject.DeepUpdate)] == [
        ("Action", 100), ("Add", 100), ("DeepUpdate", 100)]
    for cls in (base.Action, base.Object.Update, base.Object.DeepUpdate):
        with pytest.raises(NotImplementedError):
            cls.applies_to(live_node, new_node)


def test_a_name_replaced_by_its_own_definition_is_deleted_and_added_again(tmp_path, engine):
    live, live_node, new, new_node = module_trees(tmp_path, "swap", "from os import sep\n",
                                                  "sep = '/'\n")
    # The new `sep` is defined by the file: a variable.
    assert new_node.dump() == ["swap.sep: Variable"]
    assert [str(a) for a in live_node.compare(new_node)] == ["Delete Foreigner: swap.sep",
                                                             "Add Variable: swap.sep"]


def test_exported_names_ask_for_importer_updates(trees, engine):
    live, live_node, new, new_node = trees
    node = live_node["split"]
    assert node.is_exported()
    live.__all__ = ["join"]
    assert not node.is_exported() and live_node["join"].is_exported()
    assert node.import_path() == "cart.split"
    assert node.importer_updates() == [] and node.dependent_updates() == []
    with pytest.raises(RuntimeError, match="no module"):
        base.Foreigner(None, 1, "lone").import_path()


def test_comparison_record_lists_each_tree_with_its_own_kinds(tmp_path, engine):
    # A name kept with its kind reads the same in both lists; a name whose kind changed reads
    # with the kind of its own tree.
    live, live_node, new, new_node = module_trees(
        tmp_path, "shop", "def total():\n    return 1\n\n\nrate = 1\n",
        "total = 2\nrate = 1\n\n\ndef added():\n    return 3\n")
    with symbols.logged() as records:
        live_node.compare(new_node)
    fields = records[0].data
    old, new_lines = fields["old"], fields["new"]
    assert [line.split(": ")[1] for line in old] == ["Function", "Variable"]
    assert [line.split(": ")[1] for line in new_lines] == ["Variable", "Variable", "Function"]
    assert new_lines[1] == old[1]
    assert new_lines[0].split(": ")[0] == old[0].split(": ")[0]
    assert len({line.split(": ")[0] for line in old + new_lines}) == 3
