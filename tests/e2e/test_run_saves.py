"""The ways editors save a file: in place after emptying it, truncated and then written, through
a temporary file renamed over it, and by moving the old file away and writing a new one."""
import os
import time

import pytest


MAIN = """
import time
import m
while True:
    print("value", m.f(), flush=True)
    time.sleep(0.05)
"""
OLD = "def f():\n    return 1\n"
NEW = "def f():\n    return 2\n"


def empty_then_written(path):
    path.write_text("")
    time.sleep(0.3)
    path.write_text(NEW)


def truncated_then_written(path):
    with open(path, "w") as f:
        f.flush()
        os.fsync(f.fileno())
        time.sleep(0.05)
        f.write(NEW)


def atomic_rename(path):
    temporary = path.with_name(".m.py.tmp")
    temporary.write_text(NEW)
    os.replace(temporary, path)


def moved_away_then_created(path):
    os.rename(path, path.with_name("m.py~"))
    path.write_text(NEW)


@pytest.mark.parametrize("save", [empty_then_written, truncated_then_written, atomic_rename,
                                  moved_away_then_created])
def test_every_way_of_saving_reaches_the_program(project, save):
    module = project.file("m.py", OLD)
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("value 1")
    time.sleep(0.2)
    start = len(program.lines)
    save(module)
    program.wait_for("value 2", after=start)
    assert program.proc.poll() is None


def test_an_empty_save_keeps_the_program_running_its_old_code(project):
    module = project.file("m.py", OLD)
    other = project.file("b.py", "def g():\n    return 1\n")
    project.file("main.py", """
        import time
        import b, m
        while True:
            print("value", m.f(), b.g(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py", env={"ZT_VERBOSE": "True"})
    program.wait_for("value 1 1")
    module.write_text("")
    # A later save is applied: the engine has dealt with the empty file by then.
    program.save_until(other, "def g():\n    return 2\n", "value 1 2")
    assert program.proc.poll() is None
    # The listing names what was applied: the file left empty was not.
    program.wait_for_error("Update Function: b.g")
    assert "Update Module: b" in program.err
    assert "Update Module: m" not in program.err


def test_a_file_written_again_within_the_merge_period_runs_as_last_written(project):
    # Written again at the same size and given back the modification time of the first write,
    # the file is in the state it was first read in: only its second save's events tell.
    module = project.file("m.py", OLD)
    project.file("main.py", MAIN)
    program = project.run("main.py", env={"ZT_MERGEEVENTSPERIOD": "0.6"})
    program.wait_for("value 1")
    start = len(program.lines)
    module.write_text(NEW)
    first = module.stat()
    time.sleep(0.3)  # the first text is read by now
    module.write_text(NEW.replace("2", "3"))
    os.utime(module, ns=(first.st_atime_ns, first.st_mtime_ns))
    program.wait_for("value 3", after=start)
    time.sleep(0.5)
    assert program.lines[-1] == "value 3"


def test_a_file_removed_and_written_anew_by_a_checkout_is_a_save(project):
    # git writes each file it changes by removing it and creating it anew: a merge pass that
    # falls between the two finds the module missing for a moment.
    module = project.file("m.py", OLD)
    gone = project.file("gone.py", "G = 1\n")
    project.file("main.py", MAIN.replace("import m", "import gone, m"))
    program = project.run("main.py", env={"ZT_MERGEEVENTSPERIOD": "0.05"})
    program.wait_for("value 1")
    time.sleep(0.2)
    start = len(program.lines)
    module.unlink()
    time.sleep(0.25)
    module.write_text(NEW)
    program.wait_for("value 2", after=start)
    # A file that stays missing is still reported, on its own.
    gone.unlink()
    program.wait_for_error("File Deleted: gone.py")
    assert "File Deleted: m.py" not in program.stderr
    assert program.proc.poll() is None


@pytest.mark.parametrize("restarts, shown", [
    ("False", "may be out of step with your sources (Namespace package given an __init__.py: "
              "nsp/__init__.py)"),
    ("True", "Namespace package given an __init__.py: nsp/__init__.py. This change cannot be "
             "applied to the running program, so it is restarted."),
])
def test_an_init_file_created_in_an_imported_namespace_package_is_named(project, restarts, shown):
    # A fresh run makes the folder a regular package and runs the file; the live package,
    # made without it, cannot take it.
    project.file("nsp/alpha.py", "A = 1\n")
    project.file("fresh/keep.py", "")
    project.file("main.py", """
        import time
        import nsp.alpha
        while True:
            print("value", getattr(nsp, "X", "none"), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py", env={"ZT_FULLRELOADONDESYNC": restarts})
    program.wait_for("value none")
    time.sleep(0.2)
    # A new subpackage of a folder nothing imported is no such change.
    project.file("fresh/__init__.py", "")
    project.file("nsp/__init__.py", "X = 'x'\n")
    program.wait_for_error(shown)
    assert "fresh/__init__.py" not in program.stderr
    if restarts == "True":
        program.wait_for("value x")
