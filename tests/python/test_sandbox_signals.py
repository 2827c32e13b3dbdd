"""Signal handlers that a saved module's top level sets: the save's run of the new text sets
none (only the main thread may), while a statement that the save adds or changes has its
handler set on the main thread once the save is applied, as a fresh run would have it. Saves
are handed to the engine from a thread of the program, as the watcher does."""
import pathlib
import signal
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
from project import Project  # noqa: E402
from engine import Engine, crash_reports, project, write  # noqa: E402,F401

HANDLERS = """\
import signal

def first(signum, frame):
    print("first", flush=True)

signal.signal(signal.SIGUSR1, first)
"""

APP = """\
import os, signal, threading, time
from scenario import save, say
import handlers

def saved(text):
    worker = threading.Thread(target=save, args=("handlers.py", text))
    worker.start()
    worker.join()
    for _ in range(20):
        time.sleep(0.01)   # the main thread's turns in Python code

def send(signum):
    os.kill(os.getpid(), signum)
    time.sleep(0.05)

send(signal.SIGUSR1)
{steps}
say("alive")
"""


def run(tmp_path, steps):
    project = Project(tmp_path)
    project.write("handlers.py", HANDLERS)
    project.write("app.py", APP.format(steps=steps))
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert "internal error" not in done.stderr
    return done.stdout.splitlines()


def test_a_changed_or_added_statement_sets_its_handler_once_applied(tmp_path):
    steps = """\
saved(V2)
send(signal.SIGUSR1)
send(signal.SIGUSR2)
say("usr2 ignored", signal.getsignal(signal.SIGUSR2) == signal.SIG_IGN)
saved(V3)
send(signal.SIGUSR1)
"""
    v2 = HANDLERS.replace("signal.signal(signal.SIGUSR1, first)", """\
def second(signum, frame):
    print("second", flush=True)

signal.signal(signal.SIGUSR1, second)
signal.signal(signal.SIGUSR2, signal.SIG_IGN)""")
    v3 = v2.replace('print("second"', 'print("second, edited"')
    steps = f"V2 = {v2!r}\nV3 = {v3!r}\n" + steps
    lines = run(tmp_path, steps)
    assert lines == ["first", "second", "usr2 ignored True", "second, edited", "alive"]


def test_an_unchanged_statement_leaves_a_handler_the_program_set_later(tmp_path):
    steps = """\
def mine(signum, frame):
    print("mine", flush=True)

signal.signal(signal.SIGUSR1, mine)
saved(open("handlers.py").read().replace('print("first"', 'print("first, edited"'))
send(signal.SIGUSR1)
signal.signal(signal.SIGUSR1, handlers.first)
send(signal.SIGUSR1)
"""
    lines = run(tmp_path, steps)
    assert lines == ["first", "mine", "first, edited", "alive"]


def test_a_save_whose_run_fails_sets_no_handler(tmp_path):
    steps = """\
saved(open("handlers.py").read().replace(
    "signal.signal(signal.SIGUSR1, first)",
    "def second(signum, frame):\\n    print('second')\\n\\n"
    "signal.signal(signal.SIGUSR1, second)\\n1 / 0\\n"))
send(signal.SIGUSR1)
"""
    lines = run(tmp_path, steps)
    assert lines == ["first", "first", "alive"]


def test_the_rollback_of_an_applied_update_sets_the_replaced_handler_back(project, tmp_path):
    def main_thread_turns():
        for _ in range(1000):
            pass

    previous = signal.getsignal(signal.SIGUSR2)
    try:
        path = write(tmp_path, "sigmod.py", "import signal\n")
        module, _ = project.import_file(path, "sigmod")
        path.write_text("import signal\n\ndef on(signum, frame):\n    pass\n\n"
                        "signal.signal(signal.SIGUSR2, on)\n")
        actions = project.apply(path)
        main_thread_turns()
        assert signal.getsignal(signal.SIGUSR2) is module.on
        Engine.roll_back(actions)
        main_thread_turns()
        assert signal.getsignal(signal.SIGUSR2) == previous
    finally:
        signal.signal(signal.SIGUSR2, previous)
