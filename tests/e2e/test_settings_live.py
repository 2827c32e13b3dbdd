"""The settings and the project configuration as a user steers them: values of tolvane_config.py
that cannot be used end the start with a clear error, before the program runs."""
import pytest


GLOB_LISTS = [
    # A text in place of the list: read character by character, "/" would watch the whole file
    # system and "*" ignore every file of the project.
    ('watched_paths = "lib/*.py"',
     "Config.watched_paths of tolvane_config.py must be a list of globs, not str: 'lib/*.py'"),
    ('ignored_paths = "gen/*"',
     "Config.ignored_paths of tolvane_config.py must be a list of globs, not str: 'gen/*'"),
    ("watched_paths = None",
     "Config.watched_paths of tolvane_config.py must be a list of globs, not NoneType: None"),
    ('ignored_paths = ["gen/*", 3]',
     "Config.ignored_paths of tolvane_config.py holds 3, which is not a glob: give texts or paths"),
]


@pytest.mark.parametrize("member, message", GLOB_LISTS, ids=["watched-text", "ignored-text",
                                                             "watched-none", "ignored-number"])
def test_a_glob_list_that_is_no_list_of_globs_stops_the_start(project, member, message):
    project.file("tolvane_config.py", f"""
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            {member}
    """)
    project.file("main.py", "print('started', flush=True)\n")
    program = project.run("main.py")
    assert program.finish() == 1, program.describe()
    assert f"TypeError: {message}" in program.stderr, program.describe()
    assert "\x1b[38;2;255;0;0m" in program.stderr
    assert program.lines == []


def test_glob_lists_of_paths_and_tuples_are_used(project):
    # Paths and tuples are lists of globs too: the ignored module keeps its code at a save.
    project.file("tolvane_config.py", """
        import pathlib
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            watched_paths = ("**/*.txt",)
            ignored_paths = [pathlib.Path("gen") / "*"]
    """)
    a = project.file("a.py", "def value():\n    return 1\n")
    project.file("gen/made.py", "def value():\n    return 1\n")
    project.file("main.py", """
        import time
        import a
        from gen import made
        while True:
            print("value", a.value(), made.value(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py")
    program.wait_for("value 1 1")
    project.file("gen/made.py", "def value():\n    return 2\n")
    program.save_until(a, "def value():\n    return 2\n", "value 2 1")
    assert "value 2 2" not in program.lines, program.describe()


def test_a_reload_hook_that_exits_is_shown_and_the_saves_go_on(project):
    # The reload hooks run on the engine's reload thread, where sys.exit() or KeyboardInterrupt
    # cannot end the program: each is the hook's failure, and the save is applied.
    project.file("tolvane_config.py", """
        import sys
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            def before_reload(self, path):
                raise KeyboardInterrupt
            def after_reload(self, path, actions):
                sys.exit(5)
            def before_rollback(self, path, actions):
                sys.exit(6)
    """)
    a = project.value_program()
    program = project.run("main.py")
    program.wait_for("value 1")
    program.save_until(a, "def value():\n    return 2\n", "value 2")
    program.wait_for_error("SystemExit: 5")
    # A save that fails is rolled back past its hook's exit: the program keeps its code.
    project.file("a.py", "def value():\n    return 9\n\nraise ValueError('top')\n")
    program.wait_for_error("SystemExit: 6")
    program.wait_for_error("ValueError: top")
    program.save_until(a, "def value():\n    return 3\n", "value 3")
    assert "value 9" not in program.lines, program.describe()
    assert program.stderr.count("KeyboardInterrupt") >= 2, program.describe()
    assert "A hook of your tolvane configuration failed" in program.stderr
    assert program.proc.poll() is None
