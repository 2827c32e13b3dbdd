"""Saving files while a program runs under `python3 -m tolvane run`, with the real file watcher:
every common way of saving gives one reload, and what is not a change gives none."""
import os
import time

import pytest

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
    sys.stdout.write("ready\\n")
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
def program(project):
    project.file("tolvane_config.py", CONFIG)
    project.file("mod.py", source("v1"))
    project.file("other.py", source("o1"))
    project.file("ignored/__init__.py", "")
    project.file("ignored/quiet.py", source("q1"))
    project.file("app.py", PROGRAM)
    running = project.run("app.py")
    running.wait_for("ignored.quiet q1")
    yield running
    running.interrupt()
    assert running.finish() == 0, running.describe()


def root_of(program):
    return program.project.root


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
    save(root_of(program) / "mod.py", source("v2"))
    program.wait_for("mod v2")
    first = program.wait_for("reloaded mod.py")
    # A later save of another file, to know that the watcher has nothing left to deliver.
    save_in_place(root_of(program) / "other.py", source("o2"))
    program.wait_for("other o2")
    program.wait_for("reloaded other.py", after=first + 1)
    assert program.lines.count("reloaded mod.py") == 1
    assert "rolled back mod.py" not in program.lines


def test_a_touch_and_an_ignored_file_give_no_reload(program):
    root = root_of(program)
    os.utime(root / "mod.py")
    save_in_place(root / "ignored" / "quiet.py", source("q2"))
    time.sleep(0.5)
    save_in_place(root / "other.py", source("o2"))
    program.wait_for("reloaded other.py")
    for line in ("reloaded mod.py", "ignored.quiet q2", "reloaded quiet.py"):
        assert line not in program.lines


def test_a_burst_of_saves_ends_on_the_last_content(program):
    for i in range(20):
        save_in_place(root_of(program) / "mod.py", source(f"burst {i}"))
        time.sleep(0.04)
    program.wait_for("mod burst 19")
    assert "rolled back mod.py" not in program.lines


def test_a_new_file_is_picked_up_when_imported(program):
    late = root_of(program) / "late.py"
    late.write_text(source("l1"))
    program.wait_for("late l1")
    time.sleep(0.2)
    save_in_place(late, source("l2"))
    program.wait_for("late l2")
    program.wait_for("reloaded late.py")


def test_two_files_saved_together_apply_together(program):
    root = root_of(program)
    save_in_place(root / "mod.py", source("v2"))
    save_in_place(root / "other.py", source("o2"))
    program.wait_for("mod v2")
    program.wait_for("other o2")
    program.wait_for("reloaded other.py")
    # Applied whole: the program follows its sources, and nothing says otherwise.
    assert not any(line.startswith("rolled back") for line in program.lines)
    assert "rolled back" not in program.stderr and "out of step" not in program.stderr


# Logs at debug level to a file of the project, and to standard error, as many programs do.
DEBUG_LOGGING = """\
    import logging, sys, time
    import mod
    logging.basicConfig(level=logging.DEBUG, format="%(name)s %(message)s",
                        handlers=[logging.FileHandler("app.log"), logging.StreamHandler()])
    log = logging.getLogger("app")
    n = 0
    while True:
        n += 1
        log.debug("tick %d", n)
        print("value", mod.value(), flush=True)
        time.sleep(0.05)
    """


def test_a_program_logging_at_debug_level_gets_none_of_the_watchers_records(project):
    # watchdog logs each file event of the engine's watches at debug level: a program whose
    # root logger takes them wrote them to its log, and each of its writes to a log file in
    # the project was one more event, and one more record, without end.
    module = project.file("mod.py", source("v1"))
    project.file("app.py", DEBUG_LOGGING)
    program = project.run("app.py")
    program.wait_for("value v1")
    program.save_until(module, source("v2"), "value v2")
    at = program.wait_for("value v2")
    program.wait_for("value v2", after=at + 5)
    program.interrupt()
    assert program.finish() == 0, program.describe()
    logged = (project.root / "app.log").read_text().splitlines()
    assert logged and all(line.startswith("app tick ") for line in logged), logged[:5]
    assert "watchdog" not in program.stderr
