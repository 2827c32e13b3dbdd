"""The value kinds through the whole module update: files imported through the module registry,
saved again and applied as the patcher applies them, then rolled back."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "module"))
from engine import Engine, crash_reports, project, write  # noqa: E402,F401

from tolvane.tolcore.core.errors import UserError  # noqa: E402

SHOP = """\
COUNT = 0
LIMITS = (1, 2)

def helper():
    return "old"

def handle():
    global COUNT
    COUNT += 1
    return helper()
"""

TRACED = SHOP.replace("def handle():", """\
def traced(fn):
    def run(*args):
        return fn(*args)
    return run

@traced
def handle():""")


def test_a_decorated_function_made_anew_runs_in_the_live_module(project, tmp_path):
    path = write(tmp_path, "shop.py", SHOP)
    module, _ = project.import_file(path, "shop")
    user = write(tmp_path, "user.py", "from shop import handle, LIMITS\n")
    user_module, _ = project.import_file(user, "user")

    path.write_text(TRACED)
    first = project.apply(path)
    assert "DeepUpdate Function: shop.handle" in [str(a) for a in first]
    assert user_module.handle is module.handle and module.handle.__globals__ is vars(module)
    # A later edit of helper reaches the decorated function; its global writes the live COUNT.
    path.write_text(TRACED.replace('"old"', '"new"'))
    project.apply(path)
    assert module.handle() == "new" and module.COUNT == 1

    path.write_text(TRACED.replace('"old"', '"new"').replace("(1, 2)", "(1, 3)"))
    actions = project.apply(path)
    assert user_module.LIMITS is module.LIMITS == (1, 3)
    Engine.roll_back(actions)
    assert user_module.LIMITS is module.LIMITS == (1, 2)


def test_what_the_program_did_with_an_unchanged_value_stays(project, tmp_path):
    path = write(tmp_path, "state.py", "HITS = 0\nSEEN = []\n\ndef hit(x):\n    global HITS\n"
                                       "    HITS += 1\n    SEEN.append(x)\n")
    module, _ = project.import_file(path, "state")
    seen = module.SEEN
    module.hit("a")
    path.write_text(path.read_text().replace("SEEN.append(x)", "SEEN.append(x * 2)"))
    actions = project.apply(path)
    assert [str(a) for a in actions] == ["Update Module: state", "Update Function: state.hit"]
    assert (module.HITS, module.SEEN) == (1, ["a"]) and module.SEEN is seen
    module.hit("b")
    assert module.SEEN == ["a", "bb"]


def test_a_decorator_that_fails_in_the_live_module_is_a_user_error(project, tmp_path):
    # The sandbox runs the decorator unarmed; the live module, where the program armed it, fails.
    text = "ARMED = False\n\ndef strict(fn):\n    if ARMED:\n        raise RuntimeError('armed')\n" \
           "    return fn\n"
    path = write(tmp_path, "guarded.py", text)
    module, _ = project.import_file(path, "guarded")
    module.ARMED = True
    strict = module.strict
    path.write_text(text + "\n@strict\ndef added():\n    return 1\n")
    actions = []
    from tolvane.tolcore.objects.module import UpdateModule
    with pytest.raises(UserError) as failure:
        for update in UpdateModule.create_for(path):
            update.execute(actions)
    assert type(failure.value.exception) is RuntimeError
    Engine.roll_back(actions)
    assert not hasattr(module, "added") and module.strict is strict and module.ARMED is True
