"""Programs that run their work in other processes, edited while they run: the children they
fork end as under python3 and leave the program's reloads as they were."""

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
