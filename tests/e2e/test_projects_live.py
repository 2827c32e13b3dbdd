"""Projects as they are laid out and started: several engine processes of one project, and
programs that start processes of their own, beside plain python3 on the saved files."""
import pytest


def test_a_supervised_program_starts_an_engine_that_supervises_its_own_child(project):
    # The supervised child's marker must not reach the program: a `tolvane run` that the
    # program starts (with ZT_FULLRELOADONDESYNC inherited) restarts its own worker after a
    # change it cannot apply, and the program's environment is python3's.
    module = project.file("m.py", "def f():\n    return 1\n\ndef g():\n    return 0\n")
    project.file("worker.py", """
        import time
        import m
        while True:
            print("worker", m.f(), flush=True)
            time.sleep(0.05)
    """)
    project.file("server.py", """
        import os, subprocess, sys
        print("marker", os.environ.get("ZT_RUN"), flush=True)
        child = subprocess.Popen([sys.executable, "-m", "tolvane", "run", "worker.py"])
        print("worker ended", child.wait(), flush=True)
    """)
    program = project.run("server.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    program.wait_for("worker 1")
    assert program.own_lines[0] == "marker None"
    program.save_until(module, "def f():\n    return 2\n", "worker 2")
    assert not any(line.startswith("worker ended") for line in program.own_lines)
    program.interrupt()
    program.finish()
