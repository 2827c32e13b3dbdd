"""Line editor hooks that a saved module's top level sets (`readline.set_completer(complete)`):
the save's run sets none of its own, a statement that the save adds or changes sets the live
module's hook once the save is applied, and the rollback of that update sets the one it
replaced back."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
from engine import Engine, crash_reports, project, write  # noqa: E402,F401

readline = pytest.importorskip("readline")

COMPLETING = """\
import readline

def complete(text, state):
    return None

readline.set_completer(complete)
"""


@pytest.fixture
def completer_kept():
    previous = readline.get_completer()
    yield previous
    readline.set_completer(previous)


def test_the_rollback_of_an_applied_update_sets_the_replaced_hook_back(project, tmp_path,
                                                                       completer_kept):
    path = write(tmp_path, "rlmod.py", "import readline\n")
    module, _ = project.import_file(path, "rlmod")
    path.write_text(COMPLETING)
    actions = project.apply(path)
    assert readline.get_completer() is module.complete
    Engine.roll_back(actions)
    assert readline.get_completer() is completer_kept


def test_a_save_whose_run_fails_sets_no_hook(project, tmp_path, completer_kept):
    path = write(tmp_path, "rlfail.py", "import readline\n")
    project.import_file(path, "rlfail")
    path.write_text(COMPLETING + "1 / 0\n")
    from tolvane.tolcore.core.errors import UserError
    with pytest.raises(UserError, match="division by zero"):
        project.apply(path)
    assert readline.get_completer() is completer_kept
