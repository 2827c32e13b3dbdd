"""Saves made the way editors and tools make them, repeated while one program runs: each save
reaches the program once, and no notice names a change that did not happen."""
import os
import time

import pytest

MAIN = """
import time
import m
while True:
    print("value", m.f(), flush=True)
    time.sleep(0.03)
"""


def source(value):
    return f"def f():\n    return {value}\n"


def removed_and_written_anew(path, text):
    # A checkout: the file goes, and comes back a moment later, after a merge pass.
    path.unlink()
    time.sleep(0.15)
    path.write_text(text)


@pytest.mark.parametrize("save", [removed_and_written_anew])
def test_saves_repeated_in_one_run_each_apply_and_notice_nothing(project, save):
    module = project.file("m.py", source(1))
    project.file("main.py", MAIN)
    program = project.run("main.py", env={"ZT_MERGEEVENTSPERIOD": "0.05",
                                          "ZT_FULLRELOADONDESYNC": "True"})
    program.wait_for("value 1")
    time.sleep(0.3)
    for value in (2, 3, 4):
        start = len(program.lines)
        save(module, source(value))
        program.wait_for(f"value {value}", after=start)
        # Past the wait that a missing file's deletion is held for.
        time.sleep(0.8)
    assert "File Deleted" not in program.stderr
    assert "Restarting" not in program.stderr
