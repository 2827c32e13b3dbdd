"""Saves that go wrong do not stop the program or cost it its names, and reloads do not leak."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import Project  # noqa: E402

SOURCE = "name = 'old'\ndef value():\n    return 1\n"


@pytest.fixture
def project(tmp_path):
    p = Project(tmp_path)
    p.write("helper.py", SOURCE)
    return p


@pytest.mark.parametrize("save", [
    'save("helper.py", "")',
    f'save("helper.py", {SOURCE[:20]!r})',
    'save("helper.py", bytes(range(256)) * 4)',
    'save("helper.py", "name = \'caf\\xe9\'\\n".encode("latin-1"))',
    'path("helper.py").unlink(); core.on_file_modified(path("helper.py"))',
    'path("helper.py").unlink(); path("helper.py").mkdir(); core.on_file_modified(path("helper.py"))',
], ids=["empty", "truncated", "binary", "not-utf-8", "deleted", "directory"])
def test_a_bad_save_keeps_the_program_running_with_its_old_names(project, save):
    project.write("app.py", f"""\
        from scenario import core, path, save, say
        import helper
        {save}
        say("after", helper.name, helper.value())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "after old 1"
    assert "Tolvane hit an internal error" not in done.stderr


def test_two_hundred_reloads_leave_memory_flat(project):
    # While no run is registered the log's upload buffer keeps its last 1000 records: it is
    # filled first, so that what is measured is what the reloads themselves keep.
    project.write("app.py", """\
        import gc
        from scenario import save, say
        from tolvane.tolcore.utils.logger_module import logger

        def resident_kib():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4

        import helper
        for i in range(1000):
            logger.info(f"File modified {i:60}", {"path": "p" * 40})
        sizes = {}
        for i in range(200):
            save("helper.py", f"name = 'old'\\ndef value():\\n    return {i}\\n")
            if i + 1 in (20, 200):
                gc.collect()
                sizes[i + 1] = resident_kib()
        say("value", helper.value())
        say("growth", (sizes[200] - sizes[20]) / sizes[20])
        """)
    done = project.run(timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "value 199" in lines
    growth = float(lines[-1].split()[1])
    assert growth < 0.05, growth
