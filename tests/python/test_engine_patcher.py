"""The patcher's action history with stand-in module updates, and the memento base."""
import logging
import threading
import time
from types import SimpleNamespace

import pytest

from tolvane.tolcore.core import errors
from tolvane.tolcore.core.memento import Memento
from tolvane.tolcore.core.patcher import Patcher
from tolvane.tolcore.diagnostics import crash_reports
from tolvane.tolcore.objects import module as module_model
from tolvane.tolcore.utils.logger_module import logger


class FakeModule:
    def __init__(self, name, fails=None, children=0):
        self.name, self.path, self.fails, self.children = name, f"/src/{name}.py", fails, children

    def is_updated_in(self, actions):
        return any(isinstance(a, FakeUpdate) and a.current_module.path == self.path
                   for a in actions)


class Step:
    def __init__(self, name, journal):
        self.name, self.journal = name, journal

    def execute(self, actions):
        actions.append(self)
        self.journal.append(("execute", self.name))

    def before_rollback(self):
        self.journal.append(("before_rollback", self.name))

    def rollback(self):
        self.journal.append(("rollback", self.name))


class FakeUpdate(Step):
    """An UpdateModule: records itself, runs its object-level steps, fails when told to."""
    files = {}
    journal = []

    def __init__(self, module):
        super().__init__(module.name, FakeUpdate.journal)
        self.current_module = module

    @classmethod
    def create_for(cls, path):
        return [cls(m) for m in cls.files.get(path, [])]

    def execute(self, actions):
        super().execute(actions)
        for i in range(self.current_module.children):
            Step(f"{self.name}.{i}", self.journal).execute(actions)
        if self.current_module.fails:
            raise self.current_module.fails


@pytest.fixture
def patcher(monkeypatch):
    monkeypatch.setattr(module_model, "UpdateModule", FakeUpdate)
    monkeypatch.setattr(FakeUpdate, "files", {})
    monkeypatch.setattr(FakeUpdate, "journal", [])
    monkeypatch.setattr(crash_reports, "report_exception", lambda exc: None)
    return Patcher(SimpleNamespace())


def files(**modules):
    FakeUpdate.files.update({f"/src/{name}.py": [m] for name, m in modules.items()})


def names(actions):
    return [a.name for a in actions]


def test_an_apply_is_used_up_when_it_returns(patcher):
    assert patcher.apply("/src/none.py") == [] and patcher.actions == []
    patcher.rollback()
    a = FakeModule("a", children=2)
    files(a=a)
    done = patcher.apply(a.path)
    assert names(done) == ["a", "a.0", "a.1"]
    assert patcher.actions == [] and patcher.actions is not done
    # A rollback after a good apply has nothing to undo.
    patcher.rollback()
    assert patcher.pending_modules == [] and "rollback" not in {e[0] for e in FakeUpdate.journal}


def test_a_failed_apply_rolls_back_once_and_queues_its_modules(patcher):
    a, b = FakeModule("a", children=1), FakeModule("b", fails=ValueError("x"), children=3)
    FakeUpdate.files["/src/ab.py"] = [a, b]
    with pytest.raises(ValueError):
        patcher.apply("/src/ab.py")
    assert names(patcher.actions) == ["a", "a.0", "b", "b.0", "b.1", "b.2"]
    FakeUpdate.journal.clear()
    patcher.rollback()
    recorded = ["a", "a.0", "b", "b.0", "b.1", "b.2"]
    assert FakeUpdate.journal == ([("before_rollback", n) for n in recorded] +
                                  [("rollback", n) for n in reversed(recorded)])
    assert patcher.pending_modules == [b, a] and patcher.actions == []
    FakeUpdate.journal.clear()
    patcher.rollback()
    assert FakeUpdate.journal == [] and patcher.pending_modules == [b, a]


def test_queued_modules_follow_the_next_apply_once_each(patcher):
    a, b, c = FakeModule("a"), FakeModule("b", fails=errors.UserError(ValueError())), FakeModule("c")
    files(a=a, c=c)
    FakeUpdate.files["/src/ab.py"] = [a, b]
    with pytest.raises(errors.UserError):
        patcher.apply("/src/ab.py")
    patcher.rollback()
    b.fails = None
    FakeUpdate.files["/src/b.py"] = [b]
    b.path = "/src/b.py"
    assert names(patcher.apply(c.path)) == ["c", "b", "a"]
    assert patcher.pending_modules == []
    # An apply of a queued module's own file updates it once, then the rest of the queue.
    patcher.pending_modules.extend([b, a, b])
    assert names(patcher.apply(b.path)) == ["b", "a"]


@pytest.mark.parametrize("failure", [errors.UserError(SyntaxError("bad")), ValueError("bug")])
def test_a_queued_module_that_fails_again_rolls_back_alone(patcher, capfd, failure):
    a, b = FakeModule("a", fails=failure, children=1), FakeModule("b", children=1)
    files(a=a, b=b)
    with pytest.raises(type(failure)):
        patcher.apply(a.path)
    patcher.rollback()
    capfd.readouterr()
    FakeUpdate.journal.clear()
    done = patcher.apply(b.path)
    assert names(done) == ["b", "b.0"] and patcher.pending_modules == []
    assert FakeUpdate.journal[-4:] == [("before_rollback", "a"), ("before_rollback", "a.0"),
                                       ("rollback", "a.0"), ("rollback", "a")]
    assert ("rollback", "b") not in FakeUpdate.journal
    err = capfd.readouterr().err
    assert "/src/a.py" in err and "stays at its old code" in err
    # An unexpected failure is reported as well; a user's failure was shown where it happened.
    assert ("Tolvane hit an internal error" in err) == isinstance(failure, ValueError)


def test_the_other_held_files_catch_up_when_one_fails_again(patcher, capfd):
    # Three files rolled back together; one of them still fails when the next file is saved:
    # it alone stays at its old code, the two others and the saved file apply.
    a, b, c, d = (FakeModule("a", children=1), FakeModule("b", children=1),
                  FakeModule("c", fails=errors.UserError(SyntaxError("bad"))), FakeModule("d"))
    files(a=a, b=b, d=d)
    FakeUpdate.files["/src/abc.py"] = [a, b, c]
    with pytest.raises(errors.UserError):
        patcher.apply("/src/abc.py")
    patcher.rollback()
    FakeUpdate.files["/src/c.py"] = [c]
    c.path = "/src/c.py"
    capfd.readouterr()
    done = patcher.apply(d.path)
    assert sorted(names(done)) == ["a", "a.0", "b", "b.0", "d"]
    assert patcher.pending_modules == []
    err = capfd.readouterr().err
    assert "/src/c.py" in err and "/src/a.py" not in err and "/src/b.py" not in err, err


def test_a_saved_file_that_a_failing_held_file_keeps_from_applying_stays_held(patcher):
    # In a burst, b.py imports the held a.py, so its update waits for a's, which fails again:
    # the apply fails before b.py's update has run, and b.py is held with a.py all the same.
    a, b = FakeModule("a", fails=errors.UserError(SyntaxError("bad"))), FakeModule("b")
    a.fullname, b.fullname = "a", "b"
    a.symbol = SimpleNamespace(imports=set(), references=set())
    b.symbol = SimpleNamespace(imports=set(), references={"a.value"})
    files(a=a, b=b)
    patcher.begin_burst()
    with pytest.raises(errors.UserError):
        patcher.apply(a.path)
    patcher.rollback()
    assert patcher.pending_modules == [a]
    with pytest.raises(errors.UserError):
        patcher.apply(b.path)
    patcher.rollback()
    assert sorted(m.name for m in patcher.pending_modules) == ["a", "b"]


def test_applies_of_one_path_wait_for_each_other(patcher):
    gate, order = threading.Event(), []

    class Slow(FakeModule):
        pass

    slow = Slow("slow")
    files(slow=slow)
    original = FakeUpdate.execute

    def execute(self, actions):
        order.append(("start", threading.current_thread().name))
        if threading.current_thread().name == "first":
            gate.wait(5)
        original(self, actions)
        order.append(("end", threading.current_thread().name))

    FakeUpdate.execute = execute
    try:
        first = threading.Thread(target=patcher.apply, args=(slow.path,), name="first")
        second = threading.Thread(target=patcher.apply, args=(slow.path,), name="second")
        first.start()
        time.sleep(0.1)
        second.start()
        time.sleep(0.2)
        gate.set()
        first.join(5)
        second.join(5)
    finally:
        FakeUpdate.execute = original
    assert order == [("start", "first"), ("end", "first"), ("start", "second"),
                     ("end", "second")]


def test_the_memento_base_logs_each_moment():
    records = []
    handler = logging.Handler()
    handler.emit = records.append
    logger.inner_logger.addHandler(handler)
    try:
        memento = Memento()
        memento.restore()
        memento.cleanup()
    finally:
        logger.inner_logger.removeHandler(handler)
    assert [(r.msg, r.levelname) for r in records] == [
        ("Creating memento", "INFO"), ("Restoring memento", "INFO"),
        ("Cleaning up memento", "INFO")]
    assert repr(memento).startswith("<tolvane.tolcore.core.memento.Memento object at")
