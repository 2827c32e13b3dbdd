"""Callbacks and registrations that the standard library holds for the program (the interpreter's
hooks, the warnings and logging modules' functions, another module's table of handlers), set at
a module's top level and edited while the program runs: after each save they run on the
module's own variables, as they do in a fresh python3 run of the saved files."""

import pytest

from live_loop import LOOP, replace_until

REGISTRY = """\
HANDLERS = {}
HOOK = None
LISTENERS = []
"""
HOOKS = """\
import logging, sys, threading, warnings

import reg

SEEN = []
VERSION = 1


def tagged(tag):
    def show(message, category, filename, lineno, file=None, line=None):
        SEEN.append(f"{tag}:{message}")
    return show


reg.HANDLERS["b"] = lambda: SEEN.append("b1")
reg.HOOK = lambda: SEEN.append("h1")
reg.LISTENERS.append(lambda: SEEN.append("l1"))
sys.excepthook = lambda kind, value, tb: SEEN.append("e1")
threading.excepthook = lambda info: SEEN.append("t1")
warnings.showwarning = tagged("w1")
_make = logging.getLogRecordFactory()
logging.setLogRecordFactory(lambda *a, **k: (SEEN.append("r1"), _make(*a, **k))[1])


def fire():
    SEEN.clear()
    reg.HANDLERS["b"]()
    reg.HOOK()
    for listener in reg.LISTENERS:
        listener()
    sys.excepthook(None, None, None)
    threading.excepthook(None)
    warnings.warn("w", stacklevel=1)
    logging.getLogger("quiet").makeRecord("quiet", logging.INFO, "f", 1, "m", (), None)
    return " ".join(SEEN)
"""


def test_hooks_made_by_a_lambda_or_a_factory_call_run_on_the_modules_variables_after_a_save(
        project):
    # A save's run of the new text sets these hooks again to functions it made, which no name
    # of the module binds. They ran on the run's own copy of `SEEN` (the program saw nothing
    # more, after any save of the file): each is now made anew over the module's variables, and
    # one appended to a list takes the place of the one that the list holds from the run before.
    project.file("reg.py", REGISTRY)
    module = project.file("hooks.py", HOOKS)
    project.file("main.py", LOOP.format(
        imports="import warnings\nwarnings.simplefilter('always')\nimport hooks",
        expr='"seen", hooks.fire(), hooks.VERSION'))
    program = project.run("main.py")
    program.wait_for("seen b1 h1 l1 e1 t1 w1:w r1 1")
    program.save_until(module, HOOKS.replace("VERSION = 1", "VERSION = 2"),
                       "seen b1 h1 l1 e1 t1 w1:w r1 2")
    edited = HOOKS.replace("VERSION = 1", "VERSION = 3")
    for tag in "bhletwr":
        edited = edited.replace(f'"{tag}1"', f'"{tag}2"')
    replace_until(program, module, edited, "seen b2 h2 l2 e2 t2 w2:w r2 3")
    assert "Traceback" not in program.stderr, program.describe()


AUDITED = """\
SEEN = []


def on_event(event, args):
    if event == "app.tick":
        SEEN.append("r")
"""
AUDITING = """\
import sys

import audited


def on_event(event, args):
    if event == "app.tick":
        audited.SEEN.append("a1")


sys.addaudithook(on_event)
sys.addaudithook(audited.on_event)


def fire():
    audited.SEEN.clear()
    sys.audit("app.tick")
    return " ".join(audited.SEEN)
"""
ADDED_HOOK = """

def on_other(event, args):
    if event == "app.tick":
        audited.SEEN.append("b")


sys.addaudithook(on_other)
"""


def test_audit_hooks_are_added_once_and_a_hook_that_a_save_adds_is_added(project):
    # The interpreter keeps every audit hook for good: the save's run of the new text added its
    # own `on_event` again, and `audited.on_event` once more, at each save, so that each event
    # was seen once more for every save.
    project.file("audited.py", AUDITED)
    module = project.file("auditing.py", AUDITING)
    project.file("main.py", LOOP.format(imports="import auditing",
                                        expr='"seen", auditing.fire()'))
    program = project.run("main.py")
    program.wait_for("seen a1 r")
    edited = AUDITING.replace('"a1"', '"a2"')
    program.save_until(module, edited, "seen a2 r")
    edited = edited.replace("\n\ndef fire", ADDED_HOOK + "\n\ndef fire")
    start = replace_until(program, module, edited, "seen a2 r b")
    program.wait_for("seen a2 r b", after=start + 5)
    assert set(program.lines[start:]) == {"seen a2 r b"}, program.describe()
    plain = project.python("-c", "import auditing; print('seen', auditing.fire())")
    assert plain.finish() == 0, plain.describe()
    assert plain.own_lines == ["seen a2 r b"]


FORKING = """\
import codecs, os


def reseed():
    os.write(1, b"child 1\\n")


os.register_at_fork(after_in_child=reseed)


def search(name):
    if name == "shout":
        return codecs.lookup("utf-8")
    return None


codecs.register(search)


def fire():
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)
    try:
        codecs.lookup("shout")
        return "found"
    except LookupError:
        return "missing"
"""


def test_fork_hooks_run_once_and_an_edited_codec_search_answers_the_next_look_up(project):
    # Neither list can be taken back from: the save's run added its own `reseed` and `search`
    # again at each save (the child ran `reseed` once more for every save), and the codec that
    # the first look-up found stayed in the interpreter's cache, found after the save that no
    # longer finds it.
    module = project.file("forking.py", FORKING)
    project.file("main.py", LOOP.format(imports="import forking",
                                        expr='"codec", forking.fire()'))
    program = project.run("main.py")
    program.wait_for("codec found")
    edited = FORKING.replace('b"child 1', 'b"child 2').replace('== "shout"', '== "yell"')
    start = program.save_until(module, edited, "codec missing")
    later = program.wait_for("codec missing", after=start + 6)
    shown = program.lines[start + 1:later + 1]
    assert shown == ["child 2", "codec missing"] * (len(shown) // 2), program.describe()


PROFILED = """\
import sys, threading

import calls


def profile(frame, event, arg):
    if event == "call" and threading.current_thread() is not threading.main_thread():
        calls.ELSEWHERE.add(frame.f_code.co_name)


sys.setprofile(profile)
VERSION = 1
"""


def test_a_profile_function_that_a_module_sets_profiles_none_of_the_engines_work_after_a_save(
        project):
    # The save's run of the new text set it on the engine's thread, where it stayed: it saw the
    # engine's own calls (the logging, dataclasses and typing modules') from then on.
    project.file("calls.py", "ELSEWHERE = set()\n")
    module = project.file("profiled.py", PROFILED)
    project.file("main.py", LOOP.format(
        imports="import calls, profiled",
        expr='"version", profiled.VERSION, sorted(calls.ELSEWHERE)'))
    program = project.run("main.py")
    program.wait_for("version 1 []")
    start = program.save_until(module, PROFILED.replace("VERSION = 1", "VERSION = 2"),
                               lambda line: line.startswith("version 2"))
    start = replace_until(program, module, PROFILED.replace("VERSION = 1", "VERSION = 3"),
                          lambda line: line.startswith("version 3"))
    later = program.wait_for("version 3 []", after=start + 3)
    assert set(program.lines[start:later + 1]) == {"version 3 []"}, program.describe()


KEYED = """\
import copyreg, pickle, sqlite3


class Point:
    def __init__(self, x):
        self.x = x


copyreg.pickle(Point, lambda p: (Point, (p.x * 10,)))
sqlite3.register_adapter(Point, lambda p: f"pt{p.x}")


def fire():
    db = sqlite3.connect(":memory:")
    adapted = db.execute("select ?", (Point(2),)).fetchone()[0]
    return pickle.loads(pickle.dumps(Point(1))).x, adapted
"""


def test_a_lambda_registered_under_the_modules_class_takes_its_edit(project):
    # The save's run registers its lambda under its own class, which is the live class: the
    # entry kept the first run's lambda, as it held no definition of the module's.
    module = project.file("keyed.py", KEYED)
    project.file("main.py", LOOP.format(imports="import keyed", expr='"keyed", *keyed.fire()'))
    program = project.run("main.py")
    program.wait_for("keyed 10 pt2")
    edited = KEYED.replace("p.x * 10", "p.x * 100")
    program.save_until(module, edited, "keyed 100 pt2")
    replace_until(program, module, edited.replace('f"pt{', 'f"point{'), "keyed 100 point2")


CHAINED = """\
import logging, sys

SEEN = []
VERSION = 1
_base = logging.getLogRecordFactory()
_previous = sys.excepthook


def factory(*args, **kwargs):
    SEEN.append("factory")
    return _base(*args, **kwargs)


def hook(kind, value, tb):
    SEEN.append("hook")
    if _previous is not sys.__excepthook__:
        _previous(kind, value, tb)


logging.setLogRecordFactory(factory)
sys.excepthook = hook


def fire():
    SEEN.clear()
    logging.getLogger("quiet").makeRecord("quiet", logging.INFO, "f", 1, "m", (), None)
    sys.excepthook(KeyError, KeyError(), None)
    return VERSION, " ".join(SEEN), _base is logging.LogRecord, _previous is sys.__excepthook__
"""


def test_a_hook_that_chains_to_the_one_it_replaced_keeps_it_when_a_save_edits_that_statement(
        project):
    # The save's run reads the slot back after the first run set it to the module's own
    # `factory` and `hook`: the chain then called itself (RecursionError), where a fresh run
    # chains to the library's default.
    module = project.file("chained.py", CHAINED)
    project.file("main.py", LOOP.format(imports="import chained",
                                        expr='"chained", *chained.fire()'))
    program = project.run("main.py")
    program.wait_for("chained 1 factory hook True True")
    edited = CHAINED.replace("VERSION = 1", "VERSION = 2")
    edited = edited.replace("_base = logging.getLogRecordFactory()",
                            "_base = logging.getLogRecordFactory() or logging.LogRecord")
    edited = edited.replace("_previous = sys.excepthook", "_previous = sys.excepthook or None")
    start = program.save_until(module, edited, lambda line: line.startswith("chained 2"))
    assert program.lines[start] == "chained 2 factory hook True True", program.describe()


GUARDED = """\
import sys, threading

LOCKED = False
ELSEWHERE = set()
VERSION = 1


def guard(event, args):
    if threading.current_thread() is not threading.main_thread():
        ELSEWHERE.add(event)
    # Once the program has started, no code is made from text, as a hardened service has it.
    if LOCKED and event in ("compile", "exec"):
        raise RuntimeError(f"{event} refused")


sys.addaudithook(guard)
"""


def test_an_audit_hook_of_the_program_hears_none_of_the_engines_work(project):
    # The interpreter calls every audit hook on every thread: the hook heard the engine's
    # threads compile, exec and open files (the watcher's start, each save), and its refusal of
    # `exec` made the watcher's start fail with the hook's traceback, after which no save was
    # applied. A fresh python3 run starts no thread of its own.
    module = project.file("guarded.py", GUARDED)
    project.file("main.py", LOOP.format(
        imports="import guarded\nguarded.LOCKED = True",
        expr='"guarded", guarded.VERSION, sorted(guarded.ELSEWHERE)'))
    program = project.run("main.py")
    program.wait_for("guarded 1 []", after=10)
    start = program.save_until(module, GUARDED.replace("VERSION = 1", "VERSION = 2"),
                               lambda line: line.startswith("guarded 2"))
    later = program.wait_for("guarded 2 []", after=start + 3)
    assert set(program.lines[start:later + 1]) == {"guarded 2 []"}, program.describe()
    assert "refused" not in program.stderr, program.describe()


WAKING = """\
import signal, socket

READER, WRITER = socket.socketpair()
WRITER.setblocking(False)
PREVIOUS = signal.set_wakeup_fd(WRITER.fileno())
VERSION = 1
"""


def test_a_wakeup_descriptor_set_at_the_top_level_stays_the_programs_through_a_save(project):
    # Only the main thread may set it: the save's run of the new text raised `ValueError:
    # set_wakeup_fd only works in main thread`, and no save of the file was applied.
    module = project.file("waking.py", WAKING)
    project.file("main.py", LOOP.format(
        imports="import signal, waking",
        expr='"waking", waking.VERSION, waking.PREVIOUS, '
             'signal.set_wakeup_fd(waking.WRITER.fileno()) == waking.WRITER.fileno()'))
    program = project.run("main.py")
    program.wait_for("waking 1 -1 True")
    start = program.save_until(module, WAKING.replace("VERSION = 1", "VERSION = 2"),
                               lambda line: line.startswith("waking 2"))
    later = program.wait_for("waking 2 -1 True", after=start + 3)
    assert set(program.lines[start:later + 1]) == {"waking 2 -1 True"}, program.describe()
    assert "Traceback" not in program.stderr, program.describe()


THREAD_TRACED = """\
import sys, threading

import calls


def tracer(frame, event, arg):
    name = threading.current_thread().name
    # The watcher's own threads (watchdog's, which the engine does not start) aside.
    if event == "call" and name != "tolvane-watchdog" and \\
            frame.f_code.co_filename != threading.__file__:
        calls.ELSEWHERE.add(name)


threading.settrace(tracer)
threading.setprofile(tracer)
VERSION = 1
"""


def test_the_trace_and_profile_functions_for_new_threads_reach_none_of_the_engines(project):
    # threading's start gave each engine thread started after the program's import (the reload
    # thread of each save) the program's functions, which saw all of the engine's work there.
    project.file("calls.py", "ELSEWHERE = set()\n")
    module = project.file("thread_traced.py", THREAD_TRACED)
    project.file("main.py", LOOP.format(
        imports="import calls, thread_traced",
        expr='"version", thread_traced.VERSION, sorted(calls.ELSEWHERE)'))
    program = project.run("main.py")
    program.wait_for("version 1 []")
    program.save_until(module, THREAD_TRACED.replace("VERSION = 1", "VERSION = 2"),
                       lambda line: line.startswith("version 2"))
    start = replace_until(program, module, THREAD_TRACED.replace("VERSION = 1", "VERSION = 3"),
                          lambda line: line.startswith("version 3"))
    later = program.wait_for("version 3 []", after=start + 3)
    assert set(program.lines[start:later + 1]) == {"version 3 []"}, program.describe()


REPORTED = """\
import sentry_sdk, sentry_sdk.scope

SENT = []
SCRUB = "[a]"


def before_send(event, hint):
    event["message"] = event["message"].replace("secret", SCRUB)
    return event


def deliver(event):
    SENT.append(event["message"])


def tag(event, hint):
    event["message"] += " tagged"
    return event


# No DSN: the events go to `deliver` alone, never over the network.
sentry_sdk.init(dsn=None, transport=deliver, before_send=before_send,
                default_integrations=False)
sentry_sdk.scope.add_global_event_processor(tag)


def fire():
    SENT.clear()
    sentry_sdk.capture_message("the secret")
    return " ".join(SENT)
"""


def test_an_error_reporters_hooks_run_on_the_modules_variables_after_a_save(project):
    # The save's run bound a client of its own, whose `before_send` and transport were the run's
    # functions: the events went to the run's `SENT`, so the program saw none from then on, and
    # its global event processor was added once more at each save (" tagged tagged").
    pytest.importorskip("sentry_sdk")
    module = project.file("reported.py", REPORTED)
    project.file("main.py", LOOP.format(imports="import reported",
                                        expr='"sent", reported.fire()'))
    program = project.run("main.py")
    program.wait_for("sent the [a] tagged")
    program.save_until(module, REPORTED.replace('"[a]"', '"[b]"'), "sent the [b] tagged")
    start = replace_until(program, module, REPORTED.replace('"[a]"', '"[c]"'),
                          "sent the [c] tagged")
    later = program.wait_for("sent the [c] tagged", after=start + 3)
    assert set(program.lines[start:later + 1]) == {"sent the [c] tagged"}, program.describe()
