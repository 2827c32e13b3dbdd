"""The program's own exceptions while it runs and is edited: what its handlers catch, what ends
it, and what it and the interpreter print, beside python3 on the saved files."""
import pytest

LOOP = """
import sys
import time
import ctl
{hook}
while True:
    print("tick", ctl.check(), flush=True)
    time.sleep(0.05)
"""

HOOK = """
def hook(kind, value, trace):
    print("hook:", kind.__name__, value, file=sys.stderr)
sys.excepthook = hook
"""

CHECK = """
class Abort(BaseException):
    pass

def check():
    return 1
"""


@pytest.mark.parametrize("hook, raised, shown", [
    ("", "raise Abort('stop here')", "ctl.Abort: stop here"),
    (HOOK, "raise Abort('stop here')", "hook: Abort stop here"),
    ("", "raise GeneratorExit('gone')", "GeneratorExit: gone"),
    ("", "raise __import__('asyncio').CancelledError()", "asyncio.exceptions.CancelledError"),
], ids=["own-class", "own-class-with-hook", "generator-exit", "cancelled"])
def test_an_uncaught_failure_outside_the_exception_family_ends_the_program_as_python3(
        project, hook, raised, shown):
    # A save makes the loop's call raise an exception that does not derive from Exception:
    # python3 reports it (through the program's excepthook when it set one) and ends with 1.
    ctl = project.file("ctl.py", CHECK)
    project.file("main.py", LOOP.format(hook=hook))
    program = project.run("main.py")
    program.wait_for("tick 1")
    program.save_until(ctl, CHECK.replace("return 1", raised), lambda line: True)
    assert program.finish() == 1, program.describe()
    plain = project.python("main.py")
    assert plain.finish() == 1, plain.describe()
    for run in (plain, program):
        assert shown in run.stderr, run.describe()
    assert "terminate called" not in program.stderr
    assert "tolvane" not in program.stderr, program.describe()


@pytest.mark.parametrize("hook", ["", HOOK], ids=["plain", "with-hook"])
def test_a_program_that_raises_such_a_failure_at_its_start_ends_with_code_1(project, hook):
    project.file("main.py", "import sys\n" + hook + CHECK + "raise Abort('at start')\n")
    runs = [project.python("main.py"), project.run("main.py")]
    for run in runs:
        assert run.finish() == 1, run.describe()
        assert ("hook: Abort at start" if hook else "Abort: at start") in run.stderr
    assert "terminate called" not in runs[1].stderr
    assert "tolvane" not in runs[1].stderr, runs[1].describe()


def frame_lines(text):
    return [line.strip() for line in text.splitlines() if line.strip().startswith("File ")]


def test_frames_of_frozen_library_modules_are_shown_as_python3_shows_them(project):
    # `os.environ[...]` fails inside the frozen `os` module: python3 names that frame, both
    # for a failure the program leaves uncaught and for one of a save's new top level.
    ctl = project.file("ctl.py", CHECK)
    project.file("main.py", LOOP.format(hook=""))
    program = project.run("main.py")
    program.wait_for("tick 1")
    failing_top = CHECK.replace("return 1", "return 2") + "import os\nos.environ['NO_SUCH_NAME_']\n"
    write_count = len(program.err)
    ctl.write_text(failing_top)
    program.wait_for_error("KeyError: 'NO_SUCH_NAME_'")
    assert 'File "<frozen os>"' in "\n".join(program.err[write_count:]), program.describe()
    program.save_until(ctl, CHECK.replace("return 1", "import os\n    return os.environ['NO_SUCH_NAME_']"),
                       lambda line: True)
    assert program.finish() == 1, program.describe()
    plain = project.python("main.py")
    assert plain.finish() == 1, plain.describe()
    shown = frame_lines(program.stderr.split("Traceback")[-1])
    assert shown == frame_lines(plain.stderr), program.describe()
    assert 'File "<frozen os>"' in shown[-1]


def test_such_a_failure_of_the_parent_package_under_dash_m_ends_with_code_1(project):
    project.file("pkg/__init__.py", CHECK + "raise Abort('in the package')\n")
    project.file("pkg/mod.py", "print('never')\n")
    runs = [project.python("-m", "pkg.mod"), project.run("-m", "pkg.mod")]
    for run in runs:
        assert run.finish() == 1, run.describe()
        assert "pkg.Abort: in the package" in run.stderr, run.describe()
    assert "terminate called" not in runs[1].stderr


CLIENT = """
class Client:
    class Error(Exception):
        pass

    class Timeout(Error):
        pass
"""

CLIENT_LOOP = """
import time
from client import Client
while True:
    try:
        raise Client.Timeout("t")
    except Client.Error as e:
        print("caught", type(e).__qualname__, str(e), flush=True)
    time.sleep(0.05)
"""


def test_a_member_added_to_a_nested_class_whose_base_is_its_sibling_applies(project):
    # The nested class's header names a class of the enclosing body, which python3 finds there.
    client = project.file("client.py", CLIENT)
    project.file("main.py", CLIENT_LOOP)
    program = project.run("main.py")
    program.wait_for("caught Client.Timeout t")
    saved = CLIENT.replace("""    class Timeout(Error):
        pass""", """    class Timeout(Error):
        def __str__(self):
            return "timed out " + self.args[0]""")
    program.save_until(client, saved, "caught Client.Timeout timed out t")
    assert "NameError" not in program.stderr, program.describe()
    program.save_until(client, saved.replace('"timed out "', '"late "'), "caught Client.Timeout late t")


API = """
import dataclasses

class Api:
    @dataclasses.dataclass
    class Problem(Exception):
        title: str

    @dataclasses.dataclass
    class NotFound(Problem):
        path: str = "/"
"""

API_LOOP = """
import time
from api import Api
while True:
    try:
        raise Api.NotFound("missing", "/x")
    except Api.Problem as e:
        print("caught", repr(e), flush=True)
    time.sleep(0.05)
"""


def test_a_field_added_to_a_nested_dataclass_whose_base_is_its_sibling_applies(project):
    api = project.file("api.py", API)
    project.file("main.py", API_LOOP)
    program = project.run("main.py")
    program.wait_for("caught Api.NotFound(title='missing', path='/x')")
    program.save_until(api, API + "        status: int = 404\n",
                       "caught Api.NotFound(title='missing', path='/x', status=404)")
    assert "NameError" not in program.stderr, program.describe()


REPORTING = """
import sys, threading

VERSION = 1


def on_thread(args):
    pass


def on_error(kind, value, tb):
    pass


threading.excepthook = on_thread
sys.excepthook = on_error
"""

REPORTING_LOOP = """
import sys, threading, time
import reporting
{own}
while True:
    print("hooks", threading.excepthook.__name__, sys.excepthook.__name__,
          reporting.VERSION, flush=True)
    time.sleep(0.05)
"""

OWN_HOOK = "threading.excepthook = lambda args: None\n"


@pytest.mark.parametrize("own, saved, notice, shown", [
    # Renaming the hook functions takes the old ones away: the save is refused.
    ("", REPORTING.replace("on_", "report_").replace("VERSION = 1", "VERSION = 2"),
     "Function deleted", "hooks on_thread on_error 1"),
    # New hooks set above a failing line: the save is rolled back.
    ("", REPORTING.replace("VERSION = 1", "VERSION = 2") +
     "def later(*info):\n    pass\nthreading.excepthook = sys.excepthook = later\n1 / 0\n",
     "ZeroDivisionError", "hooks on_thread on_error 1"),
    # The program set its own hook after the import: a save that leaves the statement alone
    # leaves the program's hook.
    (OWN_HOOK, REPORTING.replace("VERSION = 1", "VERSION = 2"), None,
     "hooks <lambda> on_error 2"),
], ids=["refused", "failing", "set-by-the-program-since"])
def test_a_save_leaves_the_reporting_hooks_that_the_program_runs(project, own, saved, notice,
                                                                 shown):
    module = project.file("reporting.py", REPORTING)
    project.file("main.py", REPORTING_LOOP.format(own=own))
    program = project.run("main.py")
    first = "hooks <lambda> on_error 1" if own else "hooks on_thread on_error 1"
    program.wait_for(first)
    if notice is None:
        start = program.save_until(module, saved, lambda line: line.endswith(" 2"))
    else:
        program.save_until(module, saved, lambda line: True)
        program.wait_for_error(notice)
        start = program.wait_for(lambda line: True, after=len(program.lines))
    assert program.lines[start] == shown, program.describe()
    # The next good save sets what its statements name.
    renamed = REPORTING.replace("on_", "report_").replace("VERSION = 1", "VERSION = 3")
    renamed += "def on_thread(args):\n    pass\ndef on_error(*info):\n    pass\n"
    program.save_until(module, renamed, "hooks report_thread report_error 3")
