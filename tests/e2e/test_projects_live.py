"""Projects as they are laid out and started: a process without a home, and a project whose
folders come and go while the engine starts, beside plain python3 on the saved files."""
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest

from conftest import PYTHON, Project

# A user id that the password database does not know, as a container may run a program.
UNKNOWN_UID = 54321


def uid_is_unknown():
    try:
        pwd.getpwuid(UNKNOWN_UID)
    except KeyError:
        return os.geteuid() == 0
    return False


@pytest.mark.skipif(not uid_is_unknown(), reason="cannot run as a user without a home")
def test_a_user_without_a_home_runs_the_program_without_the_settings_folder():
    base = tempfile.mkdtemp(prefix="tolvane-nohome-")
    try:
        os.chmod(base, 0o755)
        project = Project(pathlib.Path(base) / "project", pathlib.Path(base) / "home")
        project.root.mkdir()
        project.home.mkdir()
        shutil.chown(project.root, UNKNOWN_UID, UNKNOWN_UID)
        a = project.value_program()
        shutil.chown(a, UNKNOWN_UID, UNKNOWN_UID)
        program = project.run(
            "main.py", command=["env", "-u", "HOME", PYTHON, "-m", "tolvane", "run"],
            popen={"user": UNKNOWN_UID, "group": UNKNOWN_UID, "extra_groups": []})
        program.save_until(a, "def value():\n    return 2\n", "value 2")
        program.interrupt()
        assert program.finish() == 0, program.describe()
        assert "Traceback" not in program.stderr
        assert "The settings folder ~/.tolvane cannot be made" in program.stderr
    finally:
        for program in project.programs:
            program.stop()
        shutil.rmtree(base)


def test_folders_removed_while_the_watches_start_leave_the_project_watched(project):
    # A build or another process of the project makes and removes folders for a second while
    # the engine walks the project to watch it: a folder gone before its watch is added must not leave
    # the whole project unwatched.
    for i in range(3000):
        (project.root / "static" / f"d{i // 100}" / f"e{i}").mkdir(parents=True)
    churn = project.file("churn.py", """
        import os, sys, time
        end = time.monotonic() + float(sys.argv[1])
        while time.monotonic() < end:
            for i in range(200):
                os.makedirs(f"work/t{i}")
            for i in range(200):
                os.rmdir(f"work/t{i}")
    """)
    churning = subprocess.Popen([PYTHON, str(churn), "1"], cwd=project.root)
    try:
        a = project.value_program()
        program = project.run("main.py")
        program.wait_for("value 1")
        program.save_until(a, "def value():\n    return 2\n", "value 2", timeout=15)
        assert "Cannot watch" not in program.stderr, program.describe()
    finally:
        churning.kill()
        churning.wait()
