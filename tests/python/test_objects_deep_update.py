"""The deep update rewrites the references to a replaced object everywhere, and rolls back."""
import pathlib
import sys
import textwrap
import threading

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "objects"))
import symbols  # noqa: E402

from tolvane.tolcore import public  # noqa: E402
from tolvane.tolcore.objects import base  # noqa: E402

HOLDERS = """\
import threading

def old():
    return "old"

def new():
    return "new"

class Box:
    def __init__(self, value):
        self.value = value
        self.other = 1

class Holder:
    attr = old

ref = old
box = Box(old)
equal_not_same = {"v": "o" + "ld"}
as_key = {old: 1}
in_list, in_tuple, in_set = [old], (old,), {old}

def enclosing(f):
    return lambda: f

closure = enclosing(old)

def defaults(f=old):
    return f

started = threading.Event()
release = threading.Event()
seen = []

def worker():
    local = old
    other = 1
    started.set()
    release.wait(10)
    seen.append((local, other))

def gen():
    local = old
    count = 0
    while True:
        count += 1
        yield local, count
"""


@pytest.fixture
def holders(tmp_path):
    (tmp_path / "holders.py").write_text(HOLDERS)
    module = symbols.load(tmp_path / "holders.py", "holders")
    # Another module's namespace that holds the old object under its own name.
    (tmp_path / "user.py").write_text("handler = None\n")
    user = symbols.load(tmp_path / "user.py", "user")
    user.handler = module.old
    return module, user


def objects_of(module):
    """The old and the new function, held in a list: a local of the test's own running frame
    would be rewritten like any other."""
    return [module.old, module.new]


def deep_update(old, new):
    return base.Object.DeepUpdate(obj=base.Foreigner(None, old, "old"),
                                  new_obj=base.Foreigner(None, new, "new"))


def test_references_in_dictionaries_instances_and_class_namespaces(holders):
    module, user = holders
    fns = objects_of(module)
    assert module.Holder.attr is fns[0]  # warms the class's attribute cache
    action = deep_update(fns[0], fns[1])
    recorded = []
    action.execute(recorded)
    assert recorded == [action]
    assert user.handler is fns[1] and module.ref is fns[1] and module.box.value is fns[1]
    assert module.Holder.attr is fns[1] and module.box.other == 1
    # Equal but distinct values, keys and other containers are left alone.
    assert module.equal_not_same["v"] == "old" and list(module.as_key) == [fns[0]]
    assert module.in_list == [fns[0]] and module.in_tuple == (fns[0],) and module.in_set == {fns[0]}
    assert module.defaults.__defaults__ == (fns[0],)
    assert module.closure.__closure__[0].cell_contents is fns[0]
    kinds = {(type(slot.py_obj).__name__, slot.key) for slot in action.references}
    assert ("Box", "value") in kinds and ("dict", "handler") in kinds
    assert all(slot.value is fns[0] for slot in action.references)

    action.rollback()
    assert user.handler is fns[0] and module.ref is fns[0] and module.box.value is fns[0]
    assert module.Holder.attr is fns[0]
    assert len(action.references) == len(kinds)  # the slots are kept


def worker_local(thread):
    frame = sys._current_frames()[thread.ident]
    while frame.f_code.co_name != "worker":
        frame = frame.f_back
    return frame.f_locals["local"]


def test_locals_of_a_blocked_thread_and_of_a_suspended_generator(holders):
    module, _ = holders
    fns = objects_of(module)
    thread = threading.Thread(target=module.worker, daemon=True)
    thread.start()
    assert module.started.wait(10)
    generator = module.gen()
    assert next(generator) == (fns[0], 1)

    action = deep_update(fns[0], fns[1])
    action.execute([])
    assert worker_local(thread) is fns[1]
    assert next(generator) == (fns[1], 2)

    action.rollback()
    assert worker_local(thread) is fns[0]
    action.execute([])  # once more, and let the thread go on with it
    module.release.set()
    thread.join(10)
    assert module.seen == [(fns[1], 1)]  # its other local kept its value


def test_rollback_restores_frame_locals_and_keeps_their_later_changes(holders):
    module, _ = holders
    fns = objects_of(module)
    generator = module.gen()
    next(generator)
    action = deep_update(fns[0], fns[1])
    action.execute([])
    assert next(generator) == (fns[1], 2)  # the generator moved on: count is now 2
    action.rollback()
    assert next(generator) == (fns[0], 3)
    frame_slots = [s for s in action.references if type(s.py_obj).__name__ == "frame"]
    assert [s.key for s in frame_slots] == ["local"]


def test_an_object_nobody_refers_to(holders):
    action = deep_update(object(), object())
    recorded = []
    action.execute(recorded)
    assert action.references == [] and recorded == [action]


def test_description_equality_and_public_view(holders):
    module, _ = holders
    action = deep_update(module.old, module.new)
    assert str(action) == "DeepUpdate Foreigner: old" and action.priority == 100
    same = deep_update(module.old, module.new)
    assert action == same and action != base.BaseObject.DeepUpdate(obj=action.obj,
                                                                   new_obj=action.new_obj)
    view = action.public_view()
    assert type(view) is public.DeepUpdate and view.obj.py_obj is module.old
    action.execute([])
    try:
        assert action != same
    finally:
        action.rollback()


def test_the_referrer_search_reports_dictionaries_and_frames(holders):
    module, user = holders
    found = base.BaseObject.DeepUpdate.find_referrers(module.old)
    assert vars(user) in [r for r in found if isinstance(r, dict)]
    assert any(r is vars(module) for r in found)


class Meta(type):
    pass


def test_every_class_namespace_that_holds_the_object_is_rewritten_and_rolled_back(holders):
    module, _ = holders
    fns = objects_of(module)

    class Local:  # a class the module cannot name
        attr = fns[0]

    classes = [module.Holder, Local, Meta("WithMeta", (), {"attr": fns[0]})]
    classes += [type(f"Plain{i}", (Local,), {"attr": fns[0]}) for i in range(3)]

    def results():
        return [cls.attr() for cls in classes]  # method calls specialise on the class version

    for _ in range(20):
        assert results() == ["old"] * 6
    action = deep_update(fns[0], fns[1])
    action.execute([])
    assert results() == ["new"] * 6
    assert sum(isinstance(slot.py_obj, dict) and "attr" == slot.key
               for slot in action.references) >= 6
    action.rollback()
    assert results() == ["old"] * 6
