"""Watch roots that cannot be watched do not stop the program or the other roots."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import Project, red_parts  # noqa: E402
from running import Running  # noqa: E402


def test_a_missing_watch_root_keeps_the_program_running(tmp_path):
    project = Project(tmp_path)
    project.write("tolvane_config.py", """\
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            watched_paths = ["missing/**/*.py"]
        """)
    project.write("mod.py", "def value():\n    return 1\n")
    project.write("app.py", """\
        import time, mod
        shown = None
        print("ready", flush=True)
        while True:
            if mod.value() != shown:
                shown = mod.value()
                print(f"value {shown}", flush=True)
            time.sleep(0.02)
        """)
    program = Running(project.start())
    try:
        program.wait_for("value 1")
        (project.root / "mod.py").write_text("def value():\n    return 2\n")
        program.wait_for("value 2")
    finally:
        assert program.stop() == 0, program.errors
    [line] = [part for part in red_parts("\n".join(program.errors)) if "missing" in part]
    assert "missing/**/*.py" in line
