"""Sources that nest as deeply as python3 compiles them, and sources the compiler refuses: a
save of deep code is compiled from its text; where a syntax tree must be compiled (a part of
the file, or the file instrumented for frame reloading) a limit hit there refuses the save as
the user's error, saying why; an import of deep code never fails for it."""
import ast
import builtins
import pathlib
import sys
import textwrap
import threading
import traceback
import types

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
from engine import Instrumenter, crash_reports, project, write  # noqa: E402,F401

from tolvane.tolcore.core.errors import UserError  # noqa: E402

# Deeper than a syntax tree compiles (ast.parse then compile() stops below 1,000 terms), well
# within what the compiler takes from the text.
DEEP_SUM = " + ".join(["1"] * 1000)


def deep_module(value):
    return f"total = {DEEP_SUM}\ndef value():\n    return total + {value}\n"


def test_a_deep_save_is_compiled_from_its_text(project, tmp_path):
    path = write(tmp_path, "deep.py", deep_module(0))
    module, _ = project.import_file(path, "deep")
    path.write_text(deep_module(1))
    project.apply(path)
    assert module.value() == 1001


def test_a_save_is_parsed_once_and_compiled_from_its_tree(project, tmp_path, monkeypatch):
    path = write(tmp_path, "plain.py", "def value():\n    return 0\n")
    module, _ = project.import_file(path, "plain")
    compiled = []
    real = builtins.compile

    def recording(source, filename, mode, flags=0, *args, **kwargs):
        if str(filename) == str(path):
            compiled.append((type(source).__name__, bool(flags & ast.PyCF_ONLY_AST)))
        return real(source, filename, mode, flags, *args, **kwargs)

    monkeypatch.setattr(builtins, "compile", recording)
    path.write_text("def value():\n    return 1\n")
    project.apply(path)
    assert module.value() == 1
    assert compiled == [("str", True), ("Module", False)]


MAIN = f"""\
import module_gate
total = {DEEP_SUM}
if __name__ == "__main__":
    module_gate.runs += 1
def late():
    raise LookupError(total)
"""


def test_the_main_file_without_its_main_guard_keeps_its_line_numbers(project, tmp_path):
    sys.modules["module_gate"] = gate = types.SimpleNamespace(runs=0)
    path = write(tmp_path, "main.py", MAIN)
    module, _ = project.import_file(path, "__main__")
    path.write_text(MAIN.replace("raise LookupError(total)", "raise LookupError(total + 1)"))
    project.apply(path)
    assert gate.runs == 1
    with pytest.raises(LookupError) as raised:
        module.late()
    assert raised.value.args == (1001,)
    assert traceback.extract_tb(raised.value.__traceback__)[-1].lineno == 6


def test_an_instrumented_save_beyond_the_limit_is_refused_saying_why(project, tmp_path,
                                                                     crash_reports):
    path = write(tmp_path, "deep.py", deep_module(0))
    module, _ = project.import_file(path, "deep")
    project.frame_instrumenter = Instrumenter()
    path.write_text(deep_module(1))
    with pytest.raises(UserError) as refused:
        project.apply(path)
    failure = refused.value.exception
    assert type(failure) is RecursionError
    assert str(failure).startswith(
        f"the new code of {path} cannot be instrumented for frame reloading: it nests too "
        "deeply to be compiled (maximum recursion depth exceeded")
    assert module.value() == 1000 and crash_reports == []
    assert project.module_registry.cache.get(path) is None


def test_an_import_beyond_the_instrumenters_limit_runs_the_plain_code(project, tmp_path):
    project.frame_instrumenter = instrumenter = Instrumenter()
    path = write(tmp_path, "deep.py", deep_module(2))
    module, _ = project.import_file(path, "deep")
    assert instrumenter.injected == [path] and module.value() == 1002
    assert project.module_registry.cache.get(path) is None


# The module body waits in the second statement of its last line, which the sandbox leaves out;
# the first stays, and only the syntax tree parts the two.
SHARED_LINE = f"""\
import time
import module_gate
total = {DEEP_SUM}; [
    module_gate.wait()]
"""


def test_a_part_of_the_file_beyond_the_limit_is_refused_saying_why(project, tmp_path):
    started, finish = threading.Event(), threading.Event()

    def wait():
        started.set()
        finish.wait(10)

    sys.modules["module_gate"] = types.SimpleNamespace(wait=wait)
    path = write(tmp_path, "shared.py", SHARED_LINE)
    results = []

    def save():
        try:
            if started.wait(10):
                path.write_text(SHARED_LINE.replace("import time", "import time, os"))
                project.apply(path)
        except BaseException as failure:  # noqa: B036 (reported to the test)
            results.append(failure)
        finally:
            finish.set()

    saver = threading.Thread(target=save)
    saver.start()
    try:
        module, _ = project.import_file(path, "shared")
    finally:
        finish.set()
        saver.join(10)
    [refused] = results
    assert type(refused) is UserError and type(refused.exception) is RecursionError
    assert str(refused.exception).startswith(
        f"the new code of {path} cannot be applied without the top-level statements that must "
        "not run again: it nests too deeply to be compiled")
    assert not hasattr(module, "os")


@pytest.mark.parametrize("text, error", [
    ("def f():\n    return 2\nreturn 5\n", SyntaxError),  # found by the compiler, not the parser
    (f"x = {' + '.join(['1'] * 3000)}\n", RecursionError),
    ("x = " + "-" * 100000 + "1\n", MemoryError),
], ids=["return outside a function", "nesting beyond the compiler", "size beyond the parser"])
def test_a_save_the_compiler_refuses_is_the_users_error(project, tmp_path, crash_reports, text,
                                                        error):
    path = write(tmp_path, "refused.py", "def f():\n    return 1\n")
    module, _ = project.import_file(path, "refused")
    path.write_text(textwrap.dedent(text))
    with pytest.raises(UserError) as refused:
        project.apply(path)
    assert type(refused.value.exception) is error
    assert module.f() == 1 and crash_reports == []
