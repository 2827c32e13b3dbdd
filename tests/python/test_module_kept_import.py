"""A module imported without its source model, as the watched loader imports every module but the
main one: it runs the interpreter's code for the bytes it read, lets that code go once it has run,
and answers for it from the text it ran."""
import builtins
import gc
import importlib.util
import os
import pathlib
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
from engine import crash_reports, project, write  # noqa: E402,F401

from tolvane.tolcore.environ import env  # noqa: E402


def import_kept(project, path, name):
    """The watched loader's steps for a module that keeps its source."""
    path = pathlib.Path(path).absolute()
    module = importlib.util.module_from_spec(importlib.util.spec_from_file_location(name, path))
    sys.modules[name] = module
    node = project.module_registry.create_for(module, path)
    node.keep_source()
    node.load()
    return module, node


def settled(path):
    """Dates the file's last save back: its second has long ended."""
    when = time.time() - 10
    os.utime(path, (when, when))
    return path


# The body keeps a weak reference to the code that runs it.
BODY = "import sys, weakref\nRAN = weakref.ref(sys._getframe().f_code)\nS = '\u00e9'\n"
FORMS = {
    "utf-8": BODY.encode(),
    "latin-1 cookie": b"# -*- coding: latin-1 -*-\n" + BODY.encode("latin-1"),
    "byte-order mark, CRLF": b"\xef\xbb\xbf" + BODY.replace("\n", "\r\n").encode(),
}


@pytest.mark.parametrize("form", FORMS)
def test_a_kept_module_lets_its_code_go_and_answers_from_the_text_it_ran(project, tmp_path, form):
    path = tmp_path / "kept.py"
    path.write_bytes(FORMS[form])
    module, node = import_kept(project, path, "kept")
    gc.collect()
    assert module.S == "\u00e9" and module.RAN() is None
    ran = compile(FORMS[form], str(path), "exec", dont_inherit=True)
    # A later save changes neither the code it answers with, nor that of its model once built.
    path.write_text("S = 'saved'\n")
    assert node.code == ran and node.code.co_filename == str(path)
    assert node.module_node is not None and not node.keeps_source
    assert node.code == ran


@pytest.mark.parametrize("prefix", [None, "prefix/of/caches"])
def test_a_kept_module_reads_and_writes_the_compiled_file_the_import_system_names(
        project, tmp_path, monkeypatch, prefix):
    monkeypatch.setattr(sys, "dont_write_bytecode", False)
    # A prefix puts the compiled files in folders of their own, made as they are needed.
    monkeypatch.setattr(sys, "pycache_prefix", prefix and str(tmp_path / prefix))
    path = settled(write(tmp_path, "stored.py", "X = 1\n"))
    module, _ = import_kept(project, path, "stored")
    assert module.__cached__ == importlib.util.cache_from_source(str(path))
    assert pathlib.Path(module.__cached__).is_file()
    assert pathlib.Path(module.__cached__).stat().st_mode & 0o777 == (
        path.stat().st_mode & 0o666 | 0o200)

    def no_compile(*args, **kwargs):
        raise AssertionError("compiled again")

    monkeypatch.setattr(builtins, "compile", no_compile)
    module, _ = import_kept(project, path, "stored_again")
    assert module.X == 1


def test_a_body_that_sets_a_trace_function_keeps_it_as_under_python(project, tmp_path,
                                                                     monkeypatch):
    if sys.gettrace() is not None:
        pytest.skip("the tests run traced")
    monkeypatch.setattr(env, "debugger_speedups", True)
    path = write(tmp_path, "tracing.py", "import sys\n"
                                         "def tracer(frame, event, arg):\n"
                                         "    return None\n"
                                         "sys.settrace(tracer)\n")
    try:
        module, _ = import_kept(project, path, "tracing")
        assert sys.gettrace() is module.tracer
    finally:
        sys.settrace(None)
