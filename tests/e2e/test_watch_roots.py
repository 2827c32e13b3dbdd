"""Watch roots that cannot be watched do not stop the program or the other roots."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import red_parts  # noqa: E402


def test_a_missing_watch_root_keeps_the_program_running(project):
    project.file("tolvane_config.py", """\
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            watched_paths = ["missing/**/*.py"]
        """)
    project.file("mod.py", "def value():\n    return 1\n")
    project.file("app.py", """\
        import sys, time, mod
        shown = None
        while True:
            if mod.value() != shown:
                shown = mod.value()
                sys.stdout.write(f"value {shown}\\n")
                sys.stdout.flush()
            time.sleep(0.02)
        """)
    program = project.run("app.py")
    program.wait_for("value 1")
    program.save_until(project.root / "mod.py", "def value():\n    return 2\n", "value 2")
    program.interrupt()
    assert program.finish() == 0, program.describe()
    [line] = [part for part in red_parts(program.stderr) if "missing" in part]
    assert "missing/**/*.py" in line
