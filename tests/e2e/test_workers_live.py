"""Programs that run their work in other processes, edited while they run: the children they
fork end as under python3 and leave the program's reloads as they were, and a Ctrl-C that
the program was started ignoring stays ignored."""
import signal
import time

import pytest

FORKING_MAIN = """
import os
import sys
import time
import mod

while True:
    pid = os.fork()
    if pid == 0:
        # The child ends through the interpreter's exit, as a forked worker that returns does.
        sys.exit(0)
    os.waitpid(pid, 0)
    print("value", mod.value(), flush=True)
    time.sleep(0.05)
"""


def test_a_forked_child_that_exits_leaves_the_parents_saves_applied(project):
    # The child's exit stopped its copy of the parent's watcher, which took the parent's watch
    # of the project's folder away: every save after the first child ended went unseen.
    mod = project.file("mod.py", "def value():\n    return 1\n")
    project.file("main.py", FORKING_MAIN)
    program = project.run("main.py")
    program.wait_for("value 1")
    start = program.save_until(mod, "def value():\n    return 2\n", "value 2")
    # Children have ended since the first save was applied.
    program.wait_for("value 2", after=start + 3)
    program.save_until(mod, "def value():\n    return 3\n", "value 3")
    program.interrupt()
    assert program.finish() == 0, program.describe()


IGNORING_CTRL_C = """
import os
import signal
import time

print("handler", signal.getsignal(signal.SIGINT), flush=True)
print("ready", flush=True)
while not os.path.exists("stop"):
    time.sleep(0.05)
print("ended by its own choice", flush=True)
"""


def ignore_sigint():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


@pytest.mark.parametrize("env", [{}, {"ZT_FULLRELOADONDESYNC": "True"}],
                         ids=["in place", "supervised"])
def test_a_program_started_with_ctrl_c_ignored_keeps_it_ignored(project, env):
    # A worker whose parent keeps Ctrl-C to itself (or a background job of a script) starts
    # with SIGINT ignored: python3 leaves it so, where the engine put its own handler in and a
    # Ctrl-C to the group ended the program.
    project.file("app.py", IGNORING_CTRL_C)
    shown = []
    for run in (project.python, project.run):
        (project.root / "stop").unlink(missing_ok=True)
        program = run("app.py", env=env, popen={"preexec_fn": ignore_sigint})
        program.wait_for("ready")
        program.interrupt()
        time.sleep(0.5)
        (project.root / "stop").write_text("")
        assert program.finish() == 0, program.describe()
        shown.append(program.own_lines)
    plain, engine = shown
    assert engine == plain
    assert plain == ["handler 1", "ready", "ended by its own choice"]
