"""Frame utilities, the quiet trace switch and trace control."""
import io
import sys
import threading

import pytest

from tolvane.tolcore import environ
from tolvane.tolcore.diagnostics import test_context as tc
from tolvane.tolcore.utils import frames, trace, trace_control as tcm

ORIGINAL_FACTORY = tc.test_context


def compiled(path, source):
    namespace = {}
    exec(compile(source, path, "exec"), namespace)
    return namespace


DEBUGGER = compiled("/opt/ide/pydevd/debugger.py",
                    "def through(f):\n    return f()\n"
                    "def spin(box):\n    while not box:\n        pass\n")
PYDEV = compiled("/opt/ide/pydev/_pydevd_bundle/x.py", "def through(f):\n    return f()\n")
LOOKALIKE = compiled("/opt/other/pydevd.py",
                     "def do_wait_suspend(f):\n    return f()\n")
SUSPEND = compiled("/opt/ide/pydevd.py", "def do_wait_suspend_now(f):\n    return f()\n")


def test_iter_frames_walks_the_callers():
    assert list(frames.iter_frames(None)) == []
    here = sys._getframe()
    chain = []
    f = here
    while f is not None:
        chain.append(f)
        f = f.f_back
    assert list(frames.iter_frames(here)) == chain
    assert frames.__all__ == ["iter_frames", "get_main_frame", "is_pydevd_suspend_frame",
                              "is_debugger_frame", "locals_to_fast"]


def test_iter_frames_skips_debugger_frames_anywhere():
    def innermost():
        return list(frames.iter_frames(sys._getframe(), skip_debugger=True)), sys._getframe()

    def middle():
        return PYDEV["through"](innermost)

    walked, start = DEBUGGER["through"](middle)
    files = [f.f_code.co_filename for f in walked]
    assert walked[0] is start and not any("pydev" in f.split("/") for f in files)
    assert "/opt/ide/pydevd/debugger.py" not in files and "test_frames_trace.py" in files[1]


def test_iter_frames_is_lazy():
    class Frame:
        reads = 0

        @property
        def f_back(self):
            Frame.reads += 1
            return Frame()

    it = frames.iter_frames(Frame())
    next(it)
    assert Frame.reads == 0
    next(it)
    assert Frame.reads == 1


def test_debugger_frame_recognition():
    grab = sys._getframe
    assert frames.is_debugger_frame(DEBUGGER["through"](grab))
    assert frames.is_debugger_frame(PYDEV["through"](grab))
    assert not frames.is_debugger_frame(LOOKALIKE["do_wait_suspend"](grab))
    assert frames.is_pydevd_suspend_frame(SUSPEND["do_wait_suspend_now"](grab))
    assert frames.is_pydevd_suspend_frame(LOOKALIKE["do_wait_suspend"](grab))
    assert not frames.is_pydevd_suspend_frame(DEBUGGER["through"](grab))


def test_get_main_frame_from_another_thread_past_debugger_frames():
    box, found = [], []
    main = threading.main_thread().ident

    def look():
        while sys._current_frames()[main].f_code.co_name != "spin":
            pass
        found.append(frames.get_main_frame())
        box.append(True)

    def main_code():
        threading.Thread(target=look).start()
        DEBUGGER["through"](lambda: DEBUGGER["spin"](box))

    main_code()
    frame = found[0]
    assert frame.f_code.co_name == "<lambda>"
    assert [f.f_code.co_name for f in frames.iter_frames(frame)][:3] == [
        "<lambda>", "through", "main_code"]


def test_locals_to_fast_writes_back_and_unbinds():
    def body():
        x, y = 1, 2
        frame = sys._getframe()
        variables = frame.f_locals
        variables["x"] = 42
        del variables["y"]
        frames.locals_to_fast(frame)
        try:
            y
        except UnboundLocalError:
            return x, "unbound"
        return x, y

    assert body() == (42, "unbound")


# --- trace switches -------------------------------------------------------------------------

def tracer(frame, event, arg):
    return None


@pytest.fixture
def keep_trace():
    before = sys.gettrace()
    yield
    sys.settrace(before)


def test_set_trace_quietly_discards_what_settrace_prints(monkeypatch, keep_trace):
    proxy = io.StringIO()
    monkeypatch.setattr(sys, "stderr", proxy)
    real = sys.settrace

    def noisy(fn):
        sys.stderr.write("noise")
        real(fn)

    monkeypatch.setattr(sys, "settrace", noisy)
    trace.set_trace_quietly(tracer)
    assert sys.gettrace() is tracer and sys.stderr is proxy and proxy.getvalue() == ""


def test_no_trace_restores_also_after_a_raise(keep_trace):
    sys.settrace(tracer)
    with trace.no_trace():
        assert sys.gettrace() is None
    assert sys.gettrace() is tracer
    with pytest.raises(ValueError):
        with trace.no_trace():
            raise ValueError
    assert sys.gettrace() is tracer


@pytest.fixture
def control(monkeypatch, keep_trace):
    return tcm.TraceControl()


def other(frame, event, arg):
    return None


def test_speedups_off_nothing_switches(control, monkeypatch):
    monkeypatch.setattr(environ.env, "debugger_speedups", False)
    assert control.speedups_enabled is False
    sys.settrace(tracer)
    control.disable()
    control.set_trace(None)
    with control.suspended(False):
        assert sys.gettrace() is tracer
    control.save_trace(other)
    assert control.saved_trace is other
    control.restore()
    assert sys.gettrace() is tracer


def test_test_kind_disables_speedups(control, monkeypatch):
    def in_test():
        ctx = ORIGINAL_FACTORY()
        ctx.test_kind = "e2e"
        return ctx

    monkeypatch.setattr(tc, "test_context", in_test)
    assert control.speedups_enabled is False
    sys.settrace(tracer)
    control.disable()
    assert sys.gettrace() is tracer


def test_suspended_scopes_nest_like_a_stack(control):
    assert control.speedups_enabled is True and control.saved_trace is None
    sys.settrace(tracer)
    with control.suspended(True):
        assert sys.gettrace() is None
    assert sys.gettrace() is tracer
    control.save_trace(other)
    with control.suspended(True):
        assert sys.gettrace() is other
        with control.suspended(False):
            assert sys.gettrace() is None
        assert sys.gettrace() is other
    assert sys.gettrace() is tracer
    with pytest.raises(KeyError):
        with control.suspended(False):
            raise KeyError
    assert sys.gettrace() is tracer
    control.disable()
    assert sys.gettrace() is None
    control.restore()
    assert sys.gettrace() is other


def test_switches_leave_other_threads_alone(control):
    ready, done = threading.Event(), threading.Event()
    seen = []

    def worker():
        sys.settrace(tracer)
        ready.set()
        done.wait(5)
        seen.append(sys.gettrace())
        sys.settrace(None)

    thread = threading.Thread(target=worker)
    thread.start()
    ready.wait(5)
    control.disable()
    with control.suspended(False):
        pass
    done.set()
    thread.join()
    assert seen == [tracer]


def test_shared_instance():
    assert isinstance(tcm.trace_control, tcm.TraceControl)
