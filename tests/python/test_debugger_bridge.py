"""The debugger bridge over a small stand-in of the debugger back end: the breakpoint record,
the bridge's bookkeeping and commands, and its four patches. (tests/e2e/test_debugger.py runs
the real back end.)"""
import functools
import os
import pathlib
import sys
import threading
import time
import types

import pytest

from tolvane.tolcore import pydevd_bridge
from tolvane.tolcore.pydevd_bridge import Breakpoint, DebuggerHook
from conftest import BUILD

BreakpointNotFound = pydevd_bridge.BreakpointNotFound
PydevdBridge = pydevd_bridge.PydevdBridge

NEW_LINE, TAB = "@_@NEW_LINE_CHAR@_@", "@_@TAB_CHAR@_@"


# -- a stand-in of the back end --------------------------------------------------------------


class LineBreakpoint:
    def __init__(self, breakpoint_id, line, func_name, condition=None, expression=None,
                 suspend_policy="NONE", hit_condition=None, is_logpoint=False):
        self.breakpoint_id, self.line, self.func_name = breakpoint_id, line, func_name
        self.condition, self.expression, self.suspend_policy = condition, expression, suspend_policy
        self.hit_condition, self.is_logpoint = hit_condition, is_logpoint
        self._hit_count = 0


def unescaped(text):
    text = text.replace(NEW_LINE, "\n").replace(TAB, "\t").strip()
    return None if text in ("", "None") else text


class Debugger:
    """The global debugger: its table keyed by real paths, and the commands it was given."""

    def __init__(self):
        self.breakpoints = {}
        self.by_id = {}
        self._set_breakpoints_with_id = False
        self.commands = []
        self.changes = 0

    def on_breakpoints_changed(self, removed=False):
        self.changes += 1

    def set_trace_for_frame_and_parents(self, frame, **kwargs):
        return "traced"

    def add(self, file, line, func_name="f", **fields):
        key = os.path.realpath(file)
        ident = fields.pop("breakpoint_id", line)
        bp = LineBreakpoint(ident, line, func_name, **fields)
        self.by_id.setdefault(key, {})[ident] = bp
        self.breakpoints[key] = {b.line: b for b in self.by_id[key].values()}
        return bp

    def process(self, py_db, cmd_id, seq, text):
        self.commands.append((cmd_id, seq, text))
        if cmd_id == 111:
            if self._set_breakpoints_with_id:
                ident, _, file, line, func, cond, expr, *_ = text.split("\t")
                ident = int(ident)
            else:
                _, file, line, func, policy, cond, expr = text.split("\t", 6)
                ident = int(line)
            if os.path.exists(file):
                self.add(file, int(line), func, condition=unescaped(cond),
                         expression=unescaped(expr), breakpoint_id=ident)
            self.on_breakpoints_changed()
        elif cmd_id == 112:
            _, file, ident = text.split("\t", 2)
            key = os.path.realpath(file)
            self.by_id.get(key, {}).pop(int(ident), None)
            self.breakpoints[key] = {b.line: b for b in self.by_id.get(key, {}).values()}
            if not self.breakpoints[key]:
                del self.breakpoints[key]
            self.on_breakpoints_changed(removed=True)


class FramesList:
    def __init__(self, frames=()):
        self._frames = list(frames)
        self.frame_id_to_lineno = {}
        self.current_frame = None
        self.chained_frames_list = None

    def append(self, frame):
        self._frames.append(frame)

    def __iter__(self):
        return iter(self._frames)


def module(name, **attributes):
    made = types.ModuleType(name)
    made.__dict__.update(attributes)
    return made


class Backend:
    """The back end's modules, entered in sys.modules for one test."""

    def __init__(self, monkeypatch, tmp_path):
        # A class of its own per test: the bridge patches the live debugger's class.
        self.debugger = type("Debugger", (Debugger,), {})()
        self.active = True
        self.threads = []
        self.log_calls = []
        self.dispatched = []

        backend = self

        class PyDB:
            on_breakpoints_changed = Debugger.on_breakpoints_changed

        class PyDBFrame:
            def trace_dispatch(self, frame, event, arg):
                backend.dispatched.append((frame, event))
                return backend.dispatch_result(frame, event)

        class NetCommandFactory:
            def make_thread_stack_str(self, py_db, frames_list):
                return [(f.f_code.co_name, f.f_lineno) for f in frames_list]

        def no_ftrace(frame, event, arg):
            return None

        self.no_ftrace = no_ftrace
        self.dispatch_result = lambda frame, event: None
        self.frame_class, self.factory, self.pydb_class = PyDBFrame, NetCommandFactory, PyDB
        self.dont_trace = {}
        pydev_log = module("_pydev_bundle.pydev_log",
                           warn=lambda msg: self.log_calls.append(("warn", msg)),
                           error_once=lambda msg: self.log_calls.append(("error_once", msg)),
                           error=lambda *a, **k: self.log_calls.append(("error", a)))
        modules = {
            "pydevd": module("pydevd", PyDB=PyDB,
                             get_global_debugger=lambda: self.debugger if self.active else None),
            "pydevd_file_utils": module(
                "pydevd_file_utils",
                get_abs_path_real_path_and_base_from_frame=lambda f: (
                    f.f_code.co_filename, f.f_code.co_filename,
                    os.path.basename(f.f_code.co_filename))),
            "_pydev_bundle": module("_pydev_bundle", pydev_log=pydev_log),
            "_pydev_bundle.pydev_log": pydev_log,
            "_pydevd_bundle": module("_pydevd_bundle"),
            "_pydevd_bundle.pydevd_comm_constants": module(
                "_pydevd_bundle.pydevd_comm_constants", CMD_THREAD_RUN=106, CMD_STEP_RETURN=109,
                CMD_SET_BREAK=111, CMD_REMOVE_BREAK=112),
            "_pydevd_bundle.pydevd_process_net_command": module(
                "_pydevd_bundle.pydevd_process_net_command", pydev_log=pydev_log,
                process_net_command=self.debugger.process),
            "_pydevd_bundle.pydevd_utils": module(
                "_pydevd_bundle.pydevd_utils", get_non_pydevd_threads=lambda: self.threads),
            "_pydevd_bundle.pydevd_frame": module("_pydevd_bundle.pydevd_frame",
                                                  PyDBFrame=PyDBFrame),
            "_pydevd_bundle.pydevd_trace_dispatch": module(
                "_pydevd_bundle.pydevd_trace_dispatch", USING_CYTHON=False),
            "_pydevd_bundle.pydevd_constants": module("_pydevd_bundle.pydevd_constants",
                                                      NO_FTRACE=no_ftrace),
            "_pydevd_bundle.pydevd_net_command_factory_xml": module(
                "_pydevd_bundle.pydevd_net_command_factory_xml",
                NetCommandFactory=NetCommandFactory),
            "_pydevd_bundle.pydevd_dont_trace_files": module(
                "_pydevd_bundle.pydevd_dont_trace_files", DONT_TRACE=self.dont_trace,
                PYDEV_FILE=2),
        }
        for name, made in modules.items():
            monkeypatch.setitem(sys.modules, name, made)
        self.modules = modules

    def thread(self, ident, pydevd_id):
        self.threads.append(types.SimpleNamespace(ident=ident, __pydevd_id__=pydevd_id))


@pytest.fixture
def backend(monkeypatch, tmp_path):
    return Backend(monkeypatch, tmp_path)


@pytest.fixture
def bridge(backend):
    return PydevdBridge()


def messages(records):
    return [r.msg for r in records]


@pytest.fixture
def sources(tmp_path):
    """Two real files (the back end refuses breakpoints in files that do not exist)."""
    made = {}
    for name in ("a.py", "b.py"):
        made[name] = tmp_path / name
        made[name].write_text("x = 1\n" * 20)
    return made


# -- the record ------------------------------------------------------------------------------


def test_a_record_from_file_line_and_function_has_the_defaults():
    record = Breakpoint(file=pathlib.Path("/src/app.py"), line=42, func_name="handle")
    assert (record.condition, record.expression, record.hit_condition, record.is_logpoint,
            record.suspend_policy) == (None, None, None, False, "THREAD")
    with pytest.raises(TypeError):
        hash(record)


def test_records_are_equal_by_line_and_canonical_file(tmp_path):
    real = tmp_path / "real"
    real.mkdir()
    (real / "app.py").write_text("")
    (tmp_path / "link").symlink_to(real)
    base = Breakpoint(file=real / "app.py", line=3, func_name="f")
    cases = [
        (Breakpoint(file=real / "app.py", line=3, func_name="g", condition="x", expression="y",
                    hit_condition="z", is_logpoint=True, suspend_policy="ALL"), True),
        (Breakpoint(file=tmp_path / "link" / "app.py", line=3, func_name="f"), True),
        (Breakpoint(file=str(real / "sub" / ".." / "app.py"), line=3, func_name="f"), True),
        (Breakpoint(file=real / "app.py", line=4, func_name="f"), False),
        (Breakpoint(file=real / "other.py", line=3, func_name="f"), False),
        ((real / "app.py", 3), False),
    ]
    assert [base == other for other, _ in cases] == [equal for _, equal in cases]


def test_find_in_returns_the_back_ends_object_or_names_what_is_missing(backend, tmp_path):
    real = tmp_path / "app.py"
    real.write_text("")
    (tmp_path / "link.py").symlink_to(real)
    first = backend.debugger.add(real, 42)
    backend.debugger.add(tmp_path / "other.py", 7)
    record = Breakpoint(file=tmp_path / "link.py", line=42, func_name="f")
    assert record.find_in(debugger=backend.debugger) is first
    missing = Breakpoint(file=pathlib.Path("/src/app.py"), line=42, func_name="f")
    with pytest.raises(BreakpointNotFound) as caught:
        missing.find_in(debugger=backend.debugger)
    assert str(caught.value) == "Can't find breakpoint (file:/src/app.py, line:42)"


def test_log_fields_are_anonymised_but_the_line():
    fields = Breakpoint(file=pathlib.Path("/src/app.py"), line=42, func_name="handle").log_fields()
    assert list(fields) == ["file", "line", "func_name"] and fields["line"] == 42
    assert "src" not in fields["file"] and fields["func_name"] != "handle"


def test_the_hooks_share_one_callback_list_and_stop_at_is_abstract():
    one, two = DebuggerHook(), DebuggerHook()
    one.callbacks.on_frame_exit.append(print)
    try:
        assert two.callbacks.on_frame_exit[-1] is print
    finally:
        one.callbacks.on_frame_exit.remove(print)
    with pytest.raises(NotImplementedError):
        one.stop_at(line=1, thread_id=1, symbol=None)


# -- bookkeeping -----------------------------------------------------------------------------


def test_the_bridge_lists_copies_and_describes_the_table(backend, sources, log_records):
    a, b = sources["a.py"], sources["b.py"]
    backend.debugger.add(a, 3, condition="x > 1", hit_condition="")
    backend.debugger.add(a, 7)
    backend.debugger.add(b, 1, expression="y")
    bridge = PydevdBridge()
    assert [(r.file, r.line) for r in bridge.breakpoints_in()] == [(a, 3), (a, 7), (b, 1)]
    assert bridge.breakpoint_files() == bridge.initial_breakpoint_files == {a, b}
    description = bridge.describe_breakpoints()
    first, second = description.values()
    assert list(first) == [3, 7] and list(second) == [1]
    assert first[3] == {"func_name": first[3]["func_name"], "condition": True,
                        "expression": False, "hit_condition": False}
    assert second[1]["expression"] is True
    assert "x > 1" not in repr(description) and str(a) not in repr(description)
    bridge.log_initial_breakpoints()
    assert messages(log_records) == ["Initial breakpoints"]
    assert log_records[0].data == description
    copy = bridge.breakpoints_copy()
    copy.pop(str(a))
    table = backend.debugger.breakpoints
    assert str(a) in table and copy[str(b)] is table[str(b)]
    backend.debugger.add(sources["b.py"], 9)
    assert bridge.initial_breakpoint_files == {a, b}


def test_without_a_debugger_nothing_is_listed_or_logged(backend, log_records):
    backend.active = False
    bridge = PydevdBridge()
    assert bridge.initial_breakpoint_files == set() and bridge.py_db is None
    bridge.log_initial_breakpoints()
    assert log_records == []


def test_initial_breakpoints_are_logged_once_unless_a_change_was(backend, sources, log_records):
    bridge = PydevdBridge()
    bridge.log_initial_breakpoints()
    assert [(r.msg, r.data) for r in log_records] == [("Initial breakpoints", {})]
    backend.debugger.add(sources["a.py"], 3)
    backend.debugger.on_breakpoints_changed()
    backend.debugger.on_breakpoints_changed()  # the same table again: nothing to say
    bridge.log_initial_breakpoints()
    assert messages(log_records) == ["Initial breakpoints", "Breakpoints changed"]
    assert backend.debugger.changes == 2


def test_remove_breakpoints_takes_them_out_in_table_order(bridge, backend, sources):
    for line in (3, 7):
        backend.debugger.add(sources["a.py"], line)
    backend.debugger.add(sources["b.py"], 1)
    removed = bridge.remove_breakpoints()
    assert [(r.file.name, r.line) for r in removed] == [("a.py", 3), ("a.py", 7), ("b.py", 1)]
    assert backend.debugger.breakpoints == {} and bridge.remove_breakpoints() == []


# -- commands --------------------------------------------------------------------------------


def test_thread_commands_name_the_back_ends_thread(bridge, backend):
    backend.thread(11, "pid_1_id_11")
    bridge.resume_thread(11)
    bridge.step_return(11)
    assert backend.debugger.commands == [(106, 1, "pid_1_id_11"), (109, 0, "pid_1_id_11")]
    with pytest.raises(RuntimeError, match="^Can't find thread with id 12$"):
        bridge.resume_thread(12)
    assert len(backend.debugger.commands) == 2


@pytest.mark.parametrize("by_id, expected", [
    (False, ["python-line", "{a}", "5", "f", "THREAD", f"a{NEW_LINE}{TAB}b", "None"]),
    (True, ["-5", "python-line", "{a}", "5", "f", f"a{NEW_LINE}{TAB}b", "None", "None", "False",
            "THREAD"]),
], ids=["by line", "by id"])
def test_add_breakpoint_sends_the_debuggers_form_and_sets_the_conditions(
        bridge, backend, sources, by_id, expected):
    backend.debugger._set_breakpoints_with_id = by_id
    record = Breakpoint(file=sources["a.py"], line=5, func_name="f", condition="a\n\tb",
                        hit_condition="True")
    bridge.add_breakpoint(record)
    (cmd, seq, text), = backend.debugger.commands
    assert (cmd, seq) == (111, "")
    assert text.split("\t") == [part.format(a=sources["a.py"]) for part in expected]
    bp = record.find_in(debugger=backend.debugger)
    assert (bp.condition, bp.hit_condition) == ("a\n\tb", "True")
    bridge.remove_breakpoint(record)
    assert backend.debugger.commands[-1] == (
        112, "", f"python-line\t{sources['a.py']}\t{-5 if by_id else 5}")
    assert backend.debugger.breakpoints == {}


def test_a_breakpoint_by_id_leaves_the_users_one_on_the_same_line(bridge, backend, sources):
    backend.debugger._set_breakpoints_with_id = True
    users = backend.debugger.add(sources["a.py"], 5, breakpoint_id=0)
    record = Breakpoint(file=sources["a.py"], line=5, func_name="f", hit_condition="True")
    bridge.add_breakpoint(record)
    bridge.remove_breakpoint(record)
    assert backend.debugger.breakpoints[str(sources["a.py"])] == {5: users}


def test_a_path_with_a_tab_or_line_break_is_not_sent(bridge, backend, tmp_path):
    for name in ("tab\there.py", "line\nbreak.py"):
        with pytest.raises(ValueError):
            bridge.add_breakpoint(Breakpoint(file=tmp_path / name, line=1, func_name="f"))
    assert backend.debugger.commands == []


def test_remove_breakpoint_sends_nothing_for_a_breakpoint_not_set(bridge, backend, sources):
    bridge.remove_breakpoint(Breakpoint(file=sources["a.py"], line=5, func_name="f"))
    assert backend.debugger.commands == []


@pytest.fixture
def sleeps(monkeypatch):
    made = []
    monkeypatch.setattr("time.sleep", made.append)
    return made


@pytest.mark.parametrize("state, lookups, slept", [
    ("hit", 1, 0), ("never hit", 51, 51), ("not found", 51, 0),
])
def test_run_and_break_at_waits_in_tenths_up_to_five_seconds(bridge, backend, sources, sleeps,
                                                             monkeypatch, state, lookups, slept):
    record = Breakpoint(file=sources["a.py"], line=5, func_name="f")
    bp = backend.debugger.add(sources["a.py"], 5) if state != "not found" else None
    if bp is not None and state == "hit":
        bp._hit_count = 1
    found = []
    original = Breakpoint.find_in
    monkeypatch.setattr(Breakpoint, "find_in",
                        lambda self, debugger: found.append(1) or original(self, debugger=debugger))
    bridge.run_and_break_at(record)
    assert (len(found), len(sleeps)) == (lookups, slept)
    assert set(sleeps) <= {0.1} and (bridge.busy, bridge.stop_requested) == (False, False)


def test_the_busy_mark_goes_when_the_wait_fails(bridge, backend, sources, monkeypatch):
    monkeypatch.setattr(Breakpoint, "find_in", lambda self, debugger: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        bridge.run_and_break_at(Breakpoint(file=sources["a.py"], line=5, func_name="f"))
    assert (bridge.busy, bridge.stop_requested) == (False, False)


def test_wait_until_idle_stops_a_running_wait(bridge, backend, sources):
    backend.debugger.add(sources["a.py"], 5)
    waiter = threading.Thread(target=bridge.run_and_break_at,
                              args=(Breakpoint(file=sources["a.py"], line=5, func_name="f"),))
    waiter.start()
    while not bridge.busy and waiter.is_alive():
        time.sleep(0.001)
    bridge.wait_until_idle()
    assert not bridge.busy
    waiter.join(2)
    assert not waiter.is_alive() and not bridge.stop_requested
    bridge.wait_until_idle()  # no wait running: returns at once, asks for nothing
    assert not bridge.stop_requested


def symbol(path, name="f", body_start=10):
    return types.SimpleNamespace(name=name, span=types.SimpleNamespace(body_start_line=body_start),
                                 root=types.SimpleNamespace(path=path))


@pytest.fixture
def calls(bridge, monkeypatch):
    """The commands stop_at gives, in order, with none of them sent."""
    made = []
    for name in ("add_breakpoint", "resume_thread", "run_and_break_at", "remove_breakpoint"):
        monkeypatch.setattr(PydevdBridge, name,
                            lambda self, arg, name=name: made.append((name, arg)))
    return made


@pytest.mark.parametrize("user_line, user_file, only_resumed", [
    (20, "a.py", True), (10, "a.py", True), (21, "a.py", False), (9, "a.py", False),
    (15, "b.py", False), (None, None, False),
], ids=["at the line", "at the body's start", "after the line", "before the body",
        "in another file", "none"])
def test_stop_at_uses_a_breakpoint_of_the_users_or_a_temporary_one(
        bridge, backend, sources, calls, log_records, user_line, user_file, only_resumed):
    if user_line is not None:
        backend.debugger.add(sources[user_file], user_line)
    bridge.stop_at(line=20, thread_id=7, symbol=symbol(sources["a.py"]))
    assert messages(log_records) == ["Run and break in line"]
    assert log_records[0].data == {"line": 20, "thread_id": 7}
    if only_resumed:
        assert calls == [("resume_thread", 7)]
        return
    temporary = calls[0][1]
    assert [name for name, _ in calls] == ["add_breakpoint", "resume_thread", "run_and_break_at",
                                           "remove_breakpoint"]
    assert (temporary.file, temporary.line, temporary.func_name, temporary.condition,
            temporary.expression, temporary.hit_condition) == (sources["a.py"], 20, "f", None,
                                                               "", "@HIT@ == 1")


def test_a_stop_asked_for_once_the_thread_runs_ends_stop_ats_wait(bridge, backend, sources,
                                                                     sleeps, monkeypatch):
    # The resumed thread's new code fails at once and asks the wait to end before it begins.
    marks = []

    def resumed(self, thread_id):
        marks.append(self.busy)
        self.stop_requested = True

    monkeypatch.setattr(PydevdBridge, "resume_thread", resumed)
    bridge.stop_at(line=20, thread_id=7, symbol=symbol(sources["a.py"]))
    assert marks == [True] and sleeps == []
    assert (bridge.busy, bridge.stop_requested) == (False, False)


def test_stop_at_resumes_and_removes_its_breakpoint_whatever_fails(bridge, backend, sources,
                                                                   monkeypatch):
    done = []

    def failing(self, record):
        done.append("add")
        raise RuntimeError("back end refused")

    monkeypatch.setattr(PydevdBridge, "add_breakpoint", failing)
    monkeypatch.setattr(PydevdBridge, "resume_thread", lambda self, t: done.append("resume"))
    monkeypatch.setattr(PydevdBridge, "remove_breakpoint", lambda self, r: done.append("remove"))
    with pytest.raises(RuntimeError, match="back end refused"):
        bridge.stop_at(line=20, thread_id=7, symbol=symbol(sources["a.py"]))
    assert done == ["add", "resume", "remove"] and not bridge.busy


def test_stop_at_sends_the_temporary_breakpoint_text(bridge, backend, sources, sleeps):
    backend.thread(7, "t7")
    bridge.stop_at(line=20, thread_id=7, symbol=symbol(sources["a.py"]))
    texts = [text for _, _, text in backend.debugger.commands]
    assert texts[0] == f"python-line\t{sources['a.py']}\t20\tf\tTHREAD\tNone\t"
    assert texts[1:] == ["t7", f"python-line\t{sources['a.py']}\t20"]


# -- patches ---------------------------------------------------------------------------------


def chain_frames(steps):
    """The frames of a call chain, innermost first: each step (file, name, line, local) calls
    the next one from line `line` of `file`, the last one is the innermost; a function step
    sets its `local` first. The steps call each other without frames in between."""
    captured = []

    def innermost():
        frame = sys._getframe(1)
        while frame is not None:
            captured.append(frame)
            frame = frame.f_back

    call = innermost
    for file, name, line, local in reversed(steps):
        padding = "\n" * (line - 1)
        if name == "<module>":
            code = compile(padding + "call()\n", file, "exec")
            call = functools.partial(exec, code, {"call": call, "__file__": file})
        else:
            namespace = {"__file__": file}
            exec(compile(padding + f"def {name}(call): {local} = 1; return call()\n", file,
                         "exec"), namespace)
            call = functools.partial(namespace[name], call)
    call()
    return captured


def described(bridge, backend, frames):
    return [name for name, _ in
            backend.factory().make_thread_stack_str(backend.debugger, FramesList(frames))]


def test_the_ides_stack_ends_at_the_first_module_body_called_from_a_function(bridge, backend):
    frames = chain_frames([("/usr/lib/runner.py", "run", 5, "x"),
                           ("/proj/app.py", "<module>", 3, None),
                           ("/proj/app.py", "f", 8, "x")])
    assert described(bridge, backend, frames) == ["f", "<module>"]


def with_frame_reloading(monkeypatch):
    monkeypatch.setitem(sys.modules, "tolvane.tolcore.frame_reload", module(
        "tolvane.tolcore.frame_reload",
        FrameInstrumenter=types.SimpleNamespace(mode_var="__zt_mode__",
                                                mementos_var="__mementos__")))


def test_hidden_callers_are_stepped_over_and_user_frames_shown(backend, monkeypatch):
    import tolvane
    package = os.path.dirname(tolvane.__file__)
    frames = chain_frames([
        ("/proj/app.py", "main", 20, "x"),
        (os.path.join(package, "__main__.py"), "launcher", 5, "x"),
        ("<frozen importlib._bootstrap>", "_load", 5, "x"),
        ("/usr/lib/python3.11/importlib/x.py", "_call_with_frames_removed", 5, "x"),
        ("/proj/app.py", "at_line_one", 1, "x"),
        ("/proj/app.py", "with_pydevd_local", 30, "pydevd"),
        ("/proj/app.py", "restarting", 40, "__zt_mode__"),
        (os.path.join(package, "__init__.py"), "inner", 5, "x"),
    ])
    with_frame_reloading(monkeypatch)
    bridge = PydevdBridge()
    # The frame handed in is shown even where it is the engine's own; the user's frames are
    # shown whatever their line or their locals.
    assert described(bridge, backend, frames)[:4] == ["inner", "with_pydevd_local",
                                                      "at_line_one", "main"]


def exception_frame(exception_type):
    """A frame of the back end's own file that holds an exception being reported."""
    namespace = {"E": exception_type, "sys": sys}
    exec(compile("def report():\n    __exception__ = (E, None, None)\n"
                 "    return sys._getframe()\n", "/ide/pydevd.py", "exec"), namespace)
    return namespace["report"]()


def test_the_back_ends_frames_are_passed_over_but_a_syntax_error_it_reports(bridge, backend):
    backend.dont_trace["pydevd.py"] = 2
    frames = chain_frames([("/proj/app.py", "user", 3, "x"),
                           ("/ide/pydevd.py", "do_wait", 5, "x")])
    assert described(bridge, backend, frames)[:1] == ["user"]
    assert described(bridge, backend, [exception_frame(SyntaxError)]) == ["report"]
    assert described(bridge, backend, [exception_frame(IndentationError)]) == []


def test_an_error_in_the_walk_describes_the_frames_so_far(bridge, backend, capsys):
    frames = chain_frames([("/proj/app.py", "outer", 3, "x"), ("/proj/app.py", "inner", 9, "x")])
    calls = []

    def failing(frame):
        calls.append(frame)
        if len(calls) == 2:
            raise OSError("no such file")
        return (frame.f_code.co_filename,) * 2 + (os.path.basename(frame.f_code.co_filename),)

    sys.modules["pydevd_file_utils"].get_abs_path_real_path_and_base_from_frame = failing
    assert described(bridge, backend, frames) == ["inner"]
    assert "OSError: no such file" in capsys.readouterr().err


def traced(bridge, backend, source, name, *args):
    """Runs the function `name` of `source` with the patched dispatch as its trace function,
    as the back end's frame tracer calls it; returns the dispatched events."""
    namespace = {}
    exec(compile(source, "/proj/traced.py", "exec"), namespace)
    frame_tracer = backend.frame_class()

    def global_trace(frame, event, arg):
        if frame.f_code.co_filename != "/proj/traced.py":
            return None
        return frame_tracer.trace_dispatch(frame, event, arg)

    backend.dispatch_result = lambda frame, event: frame_tracer.trace_dispatch
    sys.settrace(global_trace)
    try:
        result = namespace[name](*args)
    finally:
        sys.settrace(None)
    return result


TRACED = """\
def caught():
    try:
        raise KeyError
    except KeyError:
        pass
    return 1

def gen():
    yield 1
    yield 2

def run_gen():
    return list(gen())
"""


def test_frame_exit_callbacks_run_once_per_frame_at_its_end(bridge, backend):
    ended = []
    bridge.callbacks.on_frame_exit.append(lambda frame: ended.append(frame.f_code.co_name))
    try:
        traced(bridge, backend, TRACED, "caught")
        assert ended == ["caught"]
        ended.clear()
        traced(bridge, backend, TRACED, "run_gen")
        assert ended == ["gen", "run_gen"]
        assert ("return" in [event for _, event in backend.dispatched])
    finally:
        bridge.callbacks.on_frame_exit.clear()


def test_a_failing_callback_is_logged_and_the_back_end_still_dispatches(bridge, backend,
                                                                        log_records):
    bridge.callbacks.on_frame_exit.append(lambda frame: 1 / 0)
    try:
        traced(bridge, backend, TRACED, "caught")
    finally:
        bridge.callbacks.on_frame_exit.clear()
    assert messages(log_records) == ["Frame exit callback failed"]
    assert [event for _, event in backend.dispatched][-1] == "return"


def test_a_frame_holding_mementos_stays_traced_after_the_back_end_lets_it_go(backend,
                                                                             monkeypatch):
    with_frame_reloading(monkeypatch)
    bridge = PydevdBridge()
    ended = []
    bridge.callbacks.on_frame_exit.append(lambda frame: ended.append(frame.f_code.co_name))
    source = ("def held():\n    __mementos__ = [1]\n    x = 1\n    return x\n"
              "def plain():\n    __mementos__ = []\n    x = 1\n    return x\n")
    try:
        for name in ("held", "plain"):
            # The back end stops tracing both frames at their second line.
            backend.dispatch_result = (
                lambda frame, event: backend.no_ftrace if frame.f_lineno >= 3
                else frame_tracer.trace_dispatch)
            namespace = {}
            exec(compile(source, "/proj/traced.py", "exec"), namespace)
            frame_tracer = backend.frame_class()
            sys.settrace(lambda frame, event, arg: frame_tracer.trace_dispatch(frame, event, arg)
                         if frame.f_code.co_filename == "/proj/traced.py" else None)
            try:
                namespace[name]()
            finally:
                sys.settrace(None)
    finally:
        bridge.callbacks.on_frame_exit.clear()
    assert ended == ["held"]


def test_the_compiled_tracer_is_left_alone_with_one_record(backend, log_records):
    backend.modules["_pydevd_bundle.pydevd_trace_dispatch"].USING_CYTHON = True
    original = backend.frame_class.__dict__["trace_dispatch"]
    PydevdBridge()
    assert backend.frame_class.__dict__["trace_dispatch"] is original
    assert len([r for r in log_records if "compiled tracer" in r.msg]) == 1


def test_the_back_ends_log_output_is_silenced(bridge, backend):
    log = sys.modules["_pydev_bundle.pydev_log"]
    assert log.warn("x") is None and log.error_once("x") is None
    assert log.error("x", exc_info=True) is None
    assert backend.log_calls == []


# -- the start-up patch of shell_start --------------------------------------------------------

FAKE_PYDEVD = """\
import os
print("> imported pydevd", os.environ.get("PYDEVD_USE_CYTHON"), flush=True)

class PyDB:
    def set_trace_for_frame_and_parents(self, frame, **kwargs):
        if frame == "runtime":
            raise RecursionError("a RuntimeError")
        if frame == "value":
            raise ValueError("passes")
        return "traced"

def get_global_debugger():
    return None
"""

START = """\
import os, sys
os.environ.pop("PYDEVD_USE_CYTHON", None)
{setup}
import tolvane.tolcore as tolcore
tolcore.shell_start(["tolvane", *{words!r}])
pydevd = sys.modules.get("pydevd")
print(">", "none" if pydevd is None else "kept" if pydevd is kept else "fresh", flush=True)
if pydevd is not None:
    db = type(pydevd.get_global_debugger() or pydevd.PyDB())()
    print(">", db.set_trace_for_frame_and_parents("runtime"),
          db.set_trace_for_frame_and_parents("frame"))
    try:
        db.set_trace_for_frame_and_parents("value")
    except ValueError:
        print("> ValueError passes")
"""

ACTIVE = """\
import pydevd
class Live(pydevd.PyDB):
    pass
live = Live()
pydevd.get_global_debugger = lambda: live
kept = pydevd
"""

PATCHED = ["> None None", "> ValueError passes"]


@pytest.mark.parametrize("setup, words, expected", [
    ("kept = None", ["help"], ["> none"]),
    (ACTIVE, ["help"], ["> imported pydevd None", "> kept", *PATCHED]),
    ("import pydevd; kept = pydevd", ["help"],
     ["> imported pydevd None", "> imported pydevd None", "> fresh", *PATCHED]),
    ("kept = None", ["pydev_proxy", "-x"], ["> imported pydevd NO"]),
    ("kept = None; os.environ['PYDEVD_USE_CYTHON'] = 'YES'", ["pydev_proxy", "-x"],
     ["> imported pydevd YES"]),
], ids=["no back end: nothing imported", "an active debugger: kept, its class patched",
        "an inactive back end: loaded anew", "pydev_proxy: the pure-Python tracer",
        "pydev_proxy: the user's choice stands"])
def test_shell_start_patches_the_back_end_only_where_there_is_one(python, tmp_path, setup, words,
                                                                  expected):
    (tmp_path / "pydevd.py").write_text(FAKE_PYDEVD)
    out = python(START.format(setup=setup, words=words),
                 pythonpath=os.pathsep.join([str(BUILD / "python"), str(tmp_path)]))
    assert [line for line in out.stdout.splitlines() if line.startswith(">")] == expected, out
