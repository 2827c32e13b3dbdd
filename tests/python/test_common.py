"""Error output, standard-error scopes, name and marker utilities, and the polling wait."""
import dataclasses
import io
import json
import os
import sys
import textwrap
import threading
import time
import warnings

import pytest

from tolvane.tolcore.diagnostics import test_context as tc
from tolvane.tolcore.utils import common, polling

RED = "\x1b[38;2;255;0;0m"
RESET = "\x1b[0m"
ORIGINAL_FACTORY = tc.test_context


def unit_run():
    ctx = ORIGINAL_FACTORY()
    ctx.test_kind = "unit"
    return ctx


def child_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONUNBUFFERED",)}
    env.update(extra)
    return env


# --- print_error --------------------------------------------------------------------------

def test_print_error_goes_to_the_real_stderr_and_is_flushed(python):
    code = textwrap.dedent("""
        import io, os, sys
        from tolvane.tolcore.utils.common import print_error
        sys.stderr = io.StringIO()
        print_error("x")
        os._exit(0)
    """)
    result = python(code, env=child_env())
    assert result.stderr == RED + "x" + RESET + "\n"


def test_print_error_in_a_unit_run_writes_to_the_current_stderr(monkeypatch):
    monkeypatch.setattr(tc, "test_context", unit_run)
    buffer = io.StringIO()
    monkeypatch.setattr(sys, "stderr", buffer)
    common.print_error("boom")
    assert buffer.getvalue() == RED + "boom" + RESET + "\n"


# --- standard-error scopes ----------------------------------------------------------------

FILTER_SCRIPT = textwrap.dedent("""
    import json, sys, threading, warnings
    from tolvane.tolcore.utils import common
    from tolvane import engine_helper, patched_helper

    def user_write(text):
        return sys.stderr.write(text)

    results = {}
    warnings.simplefilter("always")
    with common.filtered_stderr():
        results["user"] = user_write("<user>")
        results["own"] = sys.stderr.write("<own>")
        warnings.warn("<warning>")
        results["string"] = eval(compile("sys.stderr.write('<string>')", "<string>", "eval"))
        results["product"] = engine_helper.write("<product>")
        results["product_via_user"] = user_write_via = engine_helper.call(user_write, "<cb>")
        results["patched"] = patched_helper.write("<patched>")
        thread = threading.Thread(target=lambda: results.setdefault("thread", sys.stderr.write("<thread>")))
        thread.start()
        thread.join()
        sys.stderr.writelines(["<l1>", "<l2>"])
        results["fileno"] = sys.stderr.fileno()
    try:
        with common.filtered_stderr():
            raise KeyError("body")
    except KeyError:
        results["restored"] = sys.stderr is sys.__stderr__
    sys.stderr.flush()
    print(json.dumps(results))
""")


def test_filtered_stderr_drops_only_the_engines_noise(python, package_copy):
    (package_copy / "engine_helper.py").write_text(
        "import sys\n"
        "def write(text):\n    return sys.stderr.write(text)\n"
        "def call(f, arg):\n    return f(arg)\n")
    (package_copy / "patched_helper.py").write_text(
        "import sys\nfrom tolvane.tolcore.utils.common import patch_attribute\n"
        "def write(text):\n    return sys.stderr.write(text)\n"
        "class Target: pass\n"
        "patch_attribute(Target, 'write', write)\n")
    result = python(FILTER_SCRIPT, pythonpath=package_copy.parent)
    assert result.returncode == 0, result.stderr
    results = json.loads(result.stdout)
    assert results == {"user": 6, "own": 0, "string": 8, "product": 0, "product_via_user": 4,
                       "patched": 0, "thread": 8, "fileno": 2, "restored": True}
    # What the user's code wrote, on any thread, is shown; the engine's own noise is not.
    for shown in ["<user>", "<string>", "<cb>", "<thread>"]:
        assert shown in result.stderr
    for dropped in ["<own>", "<warning>", "<product>", "<patched>", "<l1>", "<l2>"]:
        assert dropped not in result.stderr


def test_patched_frame_called_by_user_code_passes(python, package_copy):
    (package_copy / "patched_helper.py").write_text(
        "import sys\nfrom tolvane.tolcore.utils.common import patch_attribute\n"
        "def write(text):\n    return sys.stderr.write(text)\n"
        "class Target: pass\n"
        "patch_attribute(Target, 'write', write)\n")
    code = textwrap.dedent("""
        from tolvane import patched_helper
        from tolvane.tolcore.utils import common
        def user():
            return patched_helper.write("<via-user>")
        with common.filtered_stderr():
            print(user())
    """)
    result = python(code, pythonpath=package_copy.parent)
    assert result.stdout.strip() == "10" and "<via-user>" in result.stderr


def test_stderr_proxy_answers():
    proxy = common.StderrProxy()
    import typing
    assert isinstance(proxy, typing.TextIO)
    assert (proxy.mode, proxy.name, proxy.closed, proxy.isatty(), proxy.writable()) == (
        "", "std", False, False, True)
    assert proxy.fileno() == sys.__stderr__.fileno()
    for answer in (proxy.readable(), proxy.seekable(), proxy.tell(), proxy.read(), proxy.readline(),
                   proxy.readlines(), proxy.seek(0), proxy.truncate(), proxy.errors,
                   proxy.close(), proxy.flush(), proxy.__enter__(), proxy.__exit__(None, None, None)):
        assert answer is None
    assert proxy.encoding == sys.__stderr__.encoding
    assert proxy.buffer is sys.__stderr__.buffer
    assert proxy.line_buffering is bool(sys.__stderr__.line_buffering)


@pytest.mark.parametrize("scope", ["filtered_stderr", "direct_stderr"])
def test_stderr_scopes_restore_the_stream(monkeypatch, scope):
    replacement = io.StringIO()
    monkeypatch.setattr(sys, "stderr", replacement)
    with getattr(common, scope)():
        inner = sys.stderr
    assert sys.stderr is replacement
    with pytest.raises(ValueError):
        with getattr(common, scope)():
            raise ValueError("body")
    assert sys.stderr is replacement
    if scope == "direct_stderr":
        assert inner is sys.__stderr__
    else:
        assert isinstance(inner, common.StderrProxy)


def test_patched_warnings_silences_warn_for_its_scope():
    original = warnings.warn
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with common.patched_warnings():
            assert warnings.warn("quiet") is None
        with pytest.raises(RuntimeError):
            with common.patched_warnings():
                raise RuntimeError("body")
        warnings.warn("loud")
    assert [str(w.message) for w in caught] == ["loud"]
    assert warnings.warn is original


def test_common_exports():
    assert common.__all__ == ["exit_process", "sleep", "print_error"]


# --- module, name and marker utilities ----------------------------------------------------

@pytest.mark.parametrize("relative, expected", [
    ("a/b.py", "a.b"),
    ("a/__init__.py", "a"),
    ("__init__.py", "__init__"),
    ("mod.py", "mod"),
    ("x.pyramid/b.py", "x.pyramid.b"),       # only the file's own suffix goes
    ("a/__init__x/b.py", "a.__init__x.b"),
    ("caf\udcff/b.py", "caf\udcff.b"),     # a folder name that does not decode
    ("a//./b.py", "a.b"),
])
def test_path_to_module_name(tmp_path, relative, expected):
    path = tmp_path / relative
    assert common.path_to_module_name(path, tmp_path) == expected


def test_path_to_module_name_outside_root(tmp_path):
    with pytest.raises(ValueError):
        common.path_to_module_name(tmp_path.parent / "x.py", tmp_path)


def test_import_from_path_keeps_sys_modules_as_it_was(tmp_path, monkeypatch):
    (tmp_path / "config_mod.py").write_text(textwrap.dedent("""
        from __future__ import annotations
        import dataclasses, sys
        @dataclasses.dataclass
        class Config:
            paths: list[str]
        SEEN = sys.modules[__name__] is not None
    """))
    module = common.import_from_path(tmp_path / "config_mod.py", tmp_path)
    assert module.__name__ == "config_mod" and module.SEEN and module.Config(["a"]).paths == ["a"]
    assert "config_mod" not in sys.modules
    earlier = object()
    monkeypatch.setitem(sys.modules, "named", earlier)
    again = common.import_from_path(tmp_path / "config_mod.py", tmp_path, "named")
    assert again.__name__ == "named" and sys.modules["named"] is earlier
    (tmp_path / "broken.py").write_text("raise LookupError('in module')\n")
    with pytest.raises(LookupError):
        common.import_from_path(tmp_path / "broken.py", tmp_path)
    assert "broken" not in sys.modules


@pytest.mark.parametrize("name, parts", [("a.b.c", ["a", "b", "c"]), ("a..b", ["a", "", "b"]),
                                         ("", [""]), (".x", ["", "x"])])
def test_split_and_join_dotted(name, parts):
    assert common.split_dotted(name) == parts
    assert common.join_dotted(iter(parts)) == name


@pytest.mark.parametrize("name, expected", [("__init__", True), ("_x_", False), ("__", True),
                                            ("___", True), ("__x", False), ("x__", False)])
def test_is_dunder(name, expected):
    assert common.is_dunder(name) is expected


def test_has_static_attribute_runs_no_code():
    ran = []

    class Probe:
        @property
        def prop(self):
            ran.append("prop")
            return 1

        def __getattr__(self, name):
            ran.append(name)
            return 2

    assert common.has_static_attribute(Probe(), "prop") is True
    assert common.has_static_attribute(Probe(), "missing") is False
    assert ran == []


def test_is_run_by_tool(monkeypatch):
    monkeypatch.delenv("ZT_RUN", raising=False)
    assert common.is_run_by_tool() is False
    monkeypatch.setenv("ZT_RUN", "")
    assert common.is_run_by_tool() is True


def test_patch_attribute_marks_the_whole_module(tmp_path):
    (tmp_path / "fw.py").write_text(textwrap.dedent("""
        import sys
        def replacement():
            return sys._getframe()
        def neighbour():
            return sys._getframe()
    """))
    fw = common.import_from_path(tmp_path / "fw.py", tmp_path)

    class Framework:
        pass

    assert not common.is_patched_frame(fw.neighbour())
    assert common.patch_attribute(Framework, "hook", fw.replacement) is None
    assert Framework.hook is fw.replacement
    assert common.is_patched_frame(fw.replacement()) and common.is_patched_frame(fw.neighbour())


def test_package_dir_and_sleep(monkeypatch):
    import tolvane.tolcore
    assert str(common.package_dir()) == os.path.dirname(tolvane.tolcore.__file__)
    slept = []
    monkeypatch.setattr(time, "sleep", slept.append)
    assert common.sleep(0.25) is None and slept == [0.25]


# --- polling wait -------------------------------------------------------------------------

class Calls:
    def __init__(self, results):
        self.results = list(results)
        self.log = []

    def condition(self):
        self.log.append("condition")
        value = self.results.pop(0)
        if isinstance(value, BaseException):
            raise value
        return value

    def before(self):
        self.log.append("before")

    def timeout(self):
        self.log.append("timeout")


@pytest.fixture
def sleeps(monkeypatch):
    slept = []
    monkeypatch.setattr(time, "sleep", slept.append)
    return slept


def test_wait_until_first_true_result(sleeps):
    calls = Calls([{"x": 1}])
    result = polling.wait_until(3, 0.1, calls.condition, calls.timeout, calls.before)
    assert result == {"x": 1} and calls.log == ["before", "condition"] and sleeps == []


def test_wait_until_third_attempt(sleeps):
    calls = Calls([0, "", "text"])
    assert polling.wait_until(attempts=5, interval=0.2, condition=calls.condition) == "text"
    assert sleeps == [0.2, 0.2]


def test_wait_until_failed_attempts_also_wait(sleeps):
    calls = Calls([OSError("1"), OSError("2"), OSError("3")])
    with pytest.raises(OSError, match="3"):
        polling.wait_until(3, 0.1, calls.condition, calls.timeout)
    assert sleeps == [0.1, 0.1] and "timeout" not in calls.log


def test_wait_until_false_after_failure_times_out(sleeps):
    calls = Calls([ValueError(), "", 0])
    assert polling.wait_until(3, 0.1, calls.condition, calls.timeout) == 0
    assert calls.log[-1] == "timeout" and sleeps == [0.1, 0.1, 0.1]


def test_wait_until_defaults_and_raise(sleeps):
    assert polling.wait_until(2, 0.05) is None and sleeps == [0.05, 0.05]
    calls = Calls([False])
    with pytest.raises(RuntimeError, match="^Timeout waiting for condition$"):
        polling.wait_until(1, 0.01, calls.condition, calls.timeout, raise_on_timeout=True)
    assert calls.log == ["condition", "timeout"]
    assert polling.wait_until(0, 1, on_timeout=calls.timeout) is None
    assert polling.common.__all__ == ["wait_until"]
