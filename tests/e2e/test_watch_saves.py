"""Saving files while a program runs under the engine, with the real file watcher: every common
way of saving gives one reload, and what is not a change gives none.

Programs run through the engine's test driver (tests/fixtures/engine/driver.py), which builds
the engine as the command line's in-process runner does."""
import os
import pathlib
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import Project  # noqa: E402
from running import Running  # noqa: E402

CONFIG = """\
    import sys
    from tolvane.tolcore.config import BaseConfig
    def say(text):
        sys.stdout.write(text + "\\n")
        sys.stdout.flush()
    class Config(BaseConfig):
        ignored_paths = ["**/ignored/*"]
        def after_reload(self, path, actions):
            say(f"reloaded {path.name}")
        def before_rollback(self, path, actions):
            say(f"rolled back {path.name}")
    """

# Prints each module's value whenever it changes; imports `late` once it exists. Each line is one
# write: print() writes the text and the line end one by one, and the hooks write from the
# watcher's thread.
PROGRAM = """\
    import importlib, sys, time
    import mod, other
    from ignored import quiet
    modules = [mod, other, quiet]
    shown = {}
    print("ready", flush=True)
    while True:
        if len(modules) == 3:
            try:
                modules.append(importlib.import_module("late"))
            except ImportError:
                pass
        for m in modules:
            value = m.value()
            if shown.get(m.__name__) != value:
                shown[m.__name__] = value
                sys.stdout.write(f"{m.__name__} {value}\\n")
                sys.stdout.flush()
        time.sleep(0.02)
    """


def source(value):
    return f"def value():\n    return {value!r}\n"


@pytest.fixture
def program(tmp_path):
    project = Project(tmp_path)
    project.write("tolvane_config.py", CONFIG)
    project.write("mod.py", source("v1"))
    project.write("other.py", source("o1"))
    project.write("ignored/__init__.py", "")
    project.write("ignored/quiet.py", source("q1"))
    project.write("app.py", PROGRAM)
    running = Running(project.start())
    running.project = project
    running.wait_for("ready")
    yield running
    assert running.stop() == 0, running.errors


def save_in_place(path, text):
    # An editor that writes in two steps: several modify events for one save.
    with open(path, "w") as f:
        f.write(text[:5])
        f.flush()
        f.write(text[5:])
    os.utime(path)


def save_atomically(path, text):
    temporary = path.with_name(path.name + ".tmp~")
    temporary.write_text(text)
    os.replace(temporary, path)


def save_by_renaming_away(path, text):
    # vim's and Emacs's default: the old file becomes the backup, a new one is written.
    os.rename(path, path.with_name(path.name + "~"))
    path.write_text(text)


@pytest.mark.parametrize("save", [save_in_place, save_atomically, save_by_renaming_away])
def test_one_save_gives_one_reload(program, save):
    path = program.project.root / "mod.py"
    save(path, source("v2"))
    program.wait_for("mod v2")
    first = program.wait_for("reloaded mod.py")
    # A later save of another file, to know that the watcher has nothing left to deliver.
    save_in_place(program.project.root / "other.py", source("o2"))
    program.wait_for("other o2")
    program.wait_for("reloaded other.py", after=first + 1)
    assert program.count("reloaded mod.py") == 1 and program.count("rolled back mod.py") == 0


def test_a_touch_and_an_ignored_file_give_no_reload(program):
    root = program.project.root
    os.utime(root / "mod.py")
    save_in_place(root / "ignored" / "quiet.py", source("q2"))
    time.sleep(0.5)
    save_in_place(root / "other.py", source("o2"))
    program.wait_for("reloaded other.py")
    assert program.count("reloaded mod.py") == 0 and program.count("quiet q2") == 0
    assert program.count("reloaded quiet.py") == 0


def test_a_burst_of_saves_ends_on_the_last_content(program):
    path = program.project.root / "mod.py"
    for i in range(20):
        save_in_place(path, source(f"burst {i}"))
        time.sleep(0.04)
    program.wait_for("mod burst 19")
    assert program.count("rolled back mod.py") == 0


def test_a_new_file_is_picked_up_when_imported(program):
    late = program.project.root / "late.py"
    late.write_text(source("l1"))
    program.wait_for("late l1")
    time.sleep(0.2)
    save_in_place(late, source("l2"))
    program.wait_for("late l2")
    program.wait_for("reloaded late.py")


def test_two_files_saved_together_are_one_paired_change(program):
    root = program.project.root
    save_in_place(root / "mod.py", source("v2"))
    save_in_place(root / "other.py", source("o2"))
    program.wait_for("mod v2")
    program.wait_for("other o2")
    program.wait_for("reloaded other.py")
    assert program.count("rolled back mod.py") == 0
    assert program.count("rolled back other.py") == 0
    deadline = time.monotonic() + 5
    while not any("Multiple files edited at once" in e for e in program.errors):
        assert time.monotonic() < deadline, program.errors
        time.sleep(0.05)
    assert not any("rolled back" in e for e in program.errors)

