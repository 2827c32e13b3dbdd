"""tolvane_config.py: its hooks, its ignored paths, and a configuration that fails to load."""
import json


CONFIG = """
import json, pathlib
from tolvane.tolcore.config import BaseConfig

def note(*words):
    with open("hooks.log", "a") as log:
        log.write(json.dumps(words) + "\\n")

class Config(BaseConfig):
    ignored_paths = ["**/vendor/*"]

    def on_start(self, argv):
        note("on_start", argv)

    def before_reload(self, path):
        note("before_reload", type(path).__name__, path.name)

    def after_reload(self, path, actions):
        note("after_reload", path.name, [type(a).__name__ for a in actions])
"""


def hooks(project):
    log = project.root / "hooks.log"
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []


def test_hooks_run_and_ignored_paths_are_not_reloaded(project):
    project.file("tolvane_config.py", CONFIG)
    a = project.file("a.py", "def value():\n    return 1\n")
    vendored = project.file("vendor/lib.py", "def value():\n    return 1\n")
    project.file("main.py", """
        import time
        import a
        from vendor import lib
        while True:
            print("value", a.value(), lib.value(), flush=True)
            time.sleep(0.05)
    """)
    program = project.run("main.py", "--flag")
    program.wait_for("value 1 1")
    assert hooks(project) == [["on_start", ["main.py", "--flag"]]]

    project.file("vendor/lib.py", "def value():\n    return 2\n")
    program.save_until(a, "def value():\n    return 2\n", "value 2 1")
    program.wait_for(lambda _: len(hooks(project)) >= 3 or None, after=len(program.lines))
    before, after = hooks(project)[1:3]
    assert before == ["before_reload", "PosixPath", "a.py"]
    assert after[:2] == ["after_reload", "a.py"] and after[2], after
    assert "value 2 2" not in program.lines and vendored.exists()


def test_a_failing_configuration_stops_before_any_child_starts(project):
    project.file("tolvane_config.py", "raise RuntimeError('the configuration is broken')\n")
    project.file("main.py", "open('started', 'w').close()\n")
    program = project.run("main.py", env={"ZT_FULLRELOADONDESYNC": "True"})
    assert program.finish() == 1
    assert "RuntimeError: the configuration is broken" in program.stderr
    assert "\x1b[38;2;255;0;0m" in program.stderr
    assert program.lines == [] and not (project.root / "started").exists()


def test_a_failing_rollback_hook_is_shown_as_its_own_error(project):
    # The hook runs while the engine handles the save's failure: its traceback is its own, not
    # chained to the engine's wrapper of the program's error, which shows on its own after it.
    project.file("tolvane_config.py", """
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            def before_rollback(self, path, actions):
                raise RuntimeError("hook broke")
    """)
    a = project.value_program()
    program = project.run("main.py")
    program.wait_for("value 1")
    program.save_until(a, "def value():\n    return 2\n", "value 2")
    project.file("a.py", "def value():\n    return 3\n\nraise ValueError('top')\n")
    program.wait_for_error("ValueError: top")
    program.wait_for_error("RuntimeError: hook broke")
    assert "UserError" not in program.stderr, program.describe()
    assert "During handling" not in program.stderr, program.describe()
