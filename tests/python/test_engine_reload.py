"""The reload of one changed file under the engine: the hooks around it, the rollback of a failed
reload, desynchronisation and full reload, and the queue of modules left at their old code."""
import pathlib
import sys
import textwrap

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import Project, red_parts  # noqa: E402

HOOKS = """\
    from tolvane.tolcore.config import BaseConfig

    def show(actions):
        return [(type(a).__module__, type(a).__name__, str(a)) for a in actions]

    class Config(BaseConfig):
        def before_reload(self, path):
            print("before_reload", type(path).__name__, path.name, flush=True)
        def after_reload(self, path, actions):
            print("after_reload", path.name, show(actions), flush=True)
        def before_rollback(self, path, actions):
            print("before_rollback", path.name, show(actions), flush=True)
        def after_rollback(self, path, actions):
            print("after_rollback", path.name, show(actions), flush=True)
        def before_full_reload(self, path):
            print("before_full_reload", [p.name for p in path], flush=True)
    """


@pytest.fixture
def project(tmp_path):
    p = Project(tmp_path)
    p.write("tolvane_config.py", HOOKS)
    p.write("helper.py", "def value():\n    return 1\n")
    return p


def lines_of(done):
    return done.stdout.splitlines()


def test_a_reload_applies_between_its_hooks_and_keeps_identities(project):
    project.write("app.py", """\
        from scenario import save, say
        import helper
        f, code = helper.value, helper.value.__code__
        say(helper.value())
        save("helper.py", "def value():\\n    return 2\\n")
        say(helper.value(), helper.value is f, helper.value.__code__ is code)
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    views = ("[('tolvane.tolcore.public', 'Update', 'Update Module: helper'), "
             "('tolvane.tolcore.public', 'Update', 'Update Function: helper.value')]")
    assert lines_of(done)[-4:] == ["1", "before_reload PosixPath helper.py",
                                   f"after_reload helper.py {views}", "2 True False"]


@pytest.mark.parametrize("hook", ["before_reload", "after_reload"])
def test_a_hook_that_raises_is_shown_and_the_reload_goes_on(project, hook):
    project.write("tolvane_config.py", f"""\
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            def {hook}(self, *args):
                raise ValueError("hook failed")
        """)
    project.write("app.py", """\
        from scenario import save, say
        import helper
        save("helper.py", "def value():\\n    return 2\\n")
        say("now", helper.value())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert lines_of(done)[-1] == "now 2"
    traceback, notice = red_parts(done.stderr)
    assert "tolvane_config.py" in traceback and "ValueError: hook failed" in traceback
    assert "hook" in notice


def test_new_code_that_raises_rolls_back_between_the_rollback_hooks(project):
    project.write("app.py", """\
        from scenario import save, say
        import helper
        f, code = helper.value, helper.value.__code__
        save("helper.py", "def value():\\n    return 2\\nraise RuntimeError('new code fails')\\n")
        say("after", helper.value(), helper.value is f, helper.value.__code__ is code)
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    lines = lines_of(done)
    assert lines[-1] == "after 1 True True"
    views = "[('tolvane.tolcore.public', 'Update', 'Update Module: helper')]"
    rollback = [line for line in lines if "_rollback" in line]
    assert rollback == [f"before_rollback helper.py {views}", f"after_rollback helper.py {views}"]
    assert not any(line.startswith("after_reload") for line in lines)
    [traceback] = red_parts(done.stderr)
    assert 'helper.py", line 3' in traceback and "new code fails" in traceback


def test_a_syntax_error_is_shown_and_the_program_keeps_its_old_code(project):
    project.write("app.py", """\
        from scenario import save, say
        import helper
        save("helper.py", "def value(:\\n    return 2\\n")
        say("broken", helper.value())
        save("helper.py", "def value():\\n    return 3\\n")
        say("fixed", helper.value())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    lines = lines_of(done)
    assert "broken 1" in lines and lines[-1] == "fixed 3"
    assert any("SyntaxError" in part and "helper.py" in part for part in red_parts(done.stderr))


def test_a_queued_module_that_fails_again_leaves_the_saved_file_applied(project):
    project.write("b.py", "def value():\n    return 'b1'\n")
    project.write("app.py", """\
        from scenario import save, say
        import helper, b
        save("helper.py", "def value(:\\n")
        save("b.py", "def value():\\n    return 'b2'\\n")
        say("saved b", helper.value(), b.value())
        save("b.py", "def value():\\n    return 'b3'\\n")
        save("helper.py", "def value():\\n    return 2\\n")
        say("fixed", helper.value(), b.value())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    lines = lines_of(done)
    assert "saved b 1 b2" in lines and lines[-1] == "fixed 2 b3"
    notices = [p for p in red_parts(done.stderr) if "stays at its old code" in p]
    # Once, when b.py was saved: the queue is empty afterwards.
    assert len(notices) == 1 and "helper.py" in notices[0]


def test_a_change_that_cannot_be_applied_rolls_back_with_its_reason(project):
    project.write("helper.py", "def value():\n    return 1\ndef other():\n    return 'o'\n")
    project.write("app.py", """\
        from scenario import save, say
        import helper
        save("helper.py", "def value():\\n    return 2\\n")
        say("after", helper.value(), helper.other())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert lines_of(done)[-1] == "after 1 o"
    assert any("rolled back" in part for part in red_parts(done.stderr))
    assert not any(line.startswith("before_rollback") for line in lines_of(done))


def test_with_full_reload_on_desync_the_process_ends_with_code_3(project):
    project.write("helper.py", "def value():\n    return 1\ndef other():\n    return 'o'\n")
    project.write("app.py", """\
        from scenario import save, say
        import helper
        save("helper.py", "def value():\\n    return 2\\n")
        say("still running")
        """)
    done = project.run(env={"ZT_FULLRELOADONDESYNC": "True"})
    assert done.returncode == 3, done.stderr
    assert "before_full_reload ['helper.py']" in lines_of(done)
    assert "still running" not in done.stdout
    assert any("restarted" in part for part in red_parts(done.stderr))


KEPT_FUNCTIONS = "def value():\n    return 2\ndef other():\n    return 'o'\n"
# The id, the saved text, the reason, the name the notice leads with and the record's field.
REFUSED = {
    "function": ("def value():\n    return 2\n", "Function deleted", "helper.other", "function"),
    "class": (KEPT_FUNCTIONS, "Class Deleted", "helper.Cart", "class"),
    "base": (KEPT_FUNCTIONS + "class Cart(dict):\n    pass\n", "Changed base class",
             "helper.Cart", "class"),
    "slots": (KEPT_FUNCTIONS + "class Cart:\n    __slots__ = ('items',)\n", "Changed slots",
              "helper.Cart", "class"),
}
BEFORE_REFUSED = "def value():\n    return 1\ndef other():\n    return 'o'\nclass Cart:\n    pass\n"


@pytest.mark.parametrize("refused", REFUSED)
def test_a_refused_change_leads_its_notice_with_reason_and_name_anonymised_in_the_record(
        project, refused):
    text, reason, name, field = REFUSED[refused]
    project.write("helper.py", BEFORE_REFUSED)
    project.write("app.py", f"""\
        from scenario import save, say
        from tolvane.tolcore.utils import logger_module as lm
        from tolvane.tolcore.utils.anonymizer import anonymizer
        import helper
        save("helper.py", {text!r})
        record = [r for r in lm.logger.buffered_handler.buffer if r.levelname == "MSG"][-1]
        alias = anonymizer.anonymize_dotted("{name}")
        say("record", record.msg.startswith("{reason}: " + alias + ". "),
            "{name}" in record.msg, record.data == {{"reason": "{reason}", "{field}": alias}})
        say("after", helper.value())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert lines_of(done)[-2:] == ["record True False True", "after 1"]
    [notice] = red_parts(done.stderr)
    assert notice.startswith(f"{reason}: {name}. ") and "rolled back" in notice
    # Restarted instead: the same lead before the full reload's notice.
    project.write("helper.py", BEFORE_REFUSED)
    project.write("app.py", f"from scenario import save\nimport helper\n"
                            f"save('helper.py', {text!r})\n")
    done = project.run(env={"ZT_FULLRELOADONDESYNC": "True"})
    assert done.returncode == 3, done.stderr
    [notice] = red_parts(done.stderr)
    assert notice.startswith(f"{reason}: {name}. ") and "restarted" in notice


BROKEN_PATCHER = """\
    from scenario import core, save, say
    import helper

    class Broken:
        # The engine's own step fails: an internal error, not the program's.
        def __init__(self, patcher):
            self.patcher = patcher
        def __getattr__(self, name):
            return getattr(self.patcher, name)
        def apply(self, path):
            raise RuntimeError("the patcher broke")

    core.patcher = Broken(core.patcher)
    save("helper.py", "def value():\\n    return 2\\n")
    say("still running", helper.value())
    """


@pytest.mark.parametrize("env, code, name", [
    ({}, 0, "INTERNAL_ERROR_NOTICE"),
    ({"ZT_FULLRELOADONDESYNC": "True"}, 3, "RESTART_ERROR_NOTICE"),
])
def test_an_internal_error_of_a_reload_says_what_follows_and_what_was_sent(project, env, code,
                                                                           name):
    from tolvane.tolcore import constants
    project.write("app.py", BROKEN_PATCHER)
    done = project.run(env=env)
    assert done.returncode == code, done.stderr
    assert ("still running 1" in lines_of(done)) is (code == 0)
    notices = red_parts(done.stderr)
    # No crash-report service listens here: the notice claims no report.
    assert notices[0] == str(getattr(constants, name)).format(report="")
    assert ("Your program keeps running" in notices[0]) is (code == 0)
    assert "has been sent" not in done.stderr
    assert ("restarted" in notices[1]) is (code == 3)


def test_a_desync_after_good_reloads_undoes_nothing(project):
    project.write("b.py", "def value():\n    return 'b1'\n")
    project.write("app.py", """\
        from scenario import core, path, save, say
        import helper, b
        save("helper.py", "def value():\\n    return 2\\n")
        save("b.py", "def value():\\n    return 'b2'\\n")
        core.on_multiple_files_modified([path("helper.py"), path("b.py")])
        path("b.py").unlink()
        core.on_file_deleted(path("b.py"))
        say("after", helper.value(), b.value())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert lines_of(done)[-1] == "after 2 b2"
    # Two files saved together that both applied are no desynchronisation: no notice for them.
    [notice] = red_parts(done.stderr)
    assert "rolled back" not in notice and "(File Deleted: b.py)" in notice


def test_verbose_prints_one_line_per_action_and_an_empty_line(project):
    project.write("app.py", """\
        from scenario import save, say
        import helper
        save("helper.py", "def value():\\n    return 2\\n")
        say("done")
        """)
    (project.root / "tolvane_config.py").unlink()
    done = project.run(env={"ZT_VERBOSE": "True"})
    assert done.returncode == 0, done.stderr
    # On standard error: standard output is the program's.
    assert "Update Module" not in done.stdout
    start = done.stderr.index("Update Module: helper")
    assert done.stderr[start:].startswith(
        "Update Module: helper\nUpdate Function: helper.value\n\n")


def test_the_main_file_reloads_without_running_its_guard_again(project):
    project.write("app.py", """\
        from scenario import save, say
        import pathlib
        def value():
            return 1
        if __name__ == "__main__":
            say("guard")
            source = pathlib.Path("app.py").read_text()
            save("app.py", source.replace("return 1", "return 2"))
            say("value", value())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert lines_of(done).count("guard") == 1 and lines_of(done)[-1] == "value 2"


B0 = "from a import TAG\ndef show():\n    return 'b ' + TAG\n"

# a.py and b.py, which imports a's TAG: b.py broken with a.py, or before a.py, then fixed.
HELD_IN_ORDER = {
    "saved together": """\
        save("a.py", "TAG = 't2'\\n")
        core.on_multiple_files_modified([path("a.py"), path("b.py")])
        save("b.py", B0 + "X = 1 / 0\\n")
        """,
    "one after the other": """\
        save("b.py", B0 + "X = 1 / 0\\n")
        save("a.py", "TAG = 't2'\\n")
        """,
}


@pytest.mark.parametrize("saves", HELD_IN_ORDER)
def test_held_files_catch_up_after_the_files_they_import(project, saves):
    # Fixing b.py applies the held a.py first, as a fresh run imports it: b sees the new TAG.
    project.write("a.py", "TAG = 't1'\n")
    project.write("b.py", B0)
    # Guarded: a.py's new TAG updates this module too, which must not save again.
    steps = textwrap.dedent(HELD_IN_ORDER[saves]) + "save('b.py', B0 + 'X = 1 / 2\\n')\n"
    project.write("app.py", "from scenario import core, path, save, say\nimport a, b\n"
                  f"B0 = {B0!r}\nif __name__ == '__main__':\n"
                  + textwrap.indent(steps + "say('after', a.TAG, b.show())\n", "    "))
    done = project.run()
    assert done.returncode == 0, done.stderr
    assert lines_of(done)[-1] == "after t2 b t2"
    notices = [p for p in red_parts(done.stderr) if "cannot all" in p]
    if saves == "saved together":
        [notice] = notices
        assert "saved together" in notice, notice
    else:
        # a.py saved alone while b.py was held applies (b's TAG follows it from the code b
        # runs), and b.py stays at its old code until it is saved again.
        assert notices == [], notices
        assert "An earlier change of b.py still cannot be applied" in done.stderr, done.stderr


def test_a_file_saved_alone_applies_while_a_held_file_stays_refused(project):
    project.write("util.py", "def helper():\n    return 'h1'\ndef unused():\n    return 0\n")
    project.write("core.py", "from util import helper\ndef g():\n    return 'g1 ' + helper()\n")
    project.write("app.py", """\
        from scenario import core, path, save, say
        import core as c
        save("util.py", "def helper():\\n    return 'h1'\\n")
        core.on_multiple_files_modified([path("util.py"), path("core.py")])
        save("core.py", "from util import helper\\ndef g():\\n    return 'g2 ' + helper()\\n")
        say("together", c.g())
        for n in (3, 4):
            save("core.py", f"from util import helper\\ndef g():\\n    return 'g{n} ' + helper()\\n")
            say("alone", c.g())
        """)
    done = project.run()
    assert done.returncode == 0, done.stderr
    said = [line for line in lines_of(done) if line.startswith(("together", "alone"))]
    assert said == ["together g1 h1", "alone g3 h1", "alone g4 h1"]
    together, held = red_parts(done.stderr)[-2:]
    assert "saved together" in together and "util.py: Function deleted" in together
    # Named once as still not applied, when core.py was first saved alone.
    assert "An earlier change of util.py still cannot be applied" in held, held
    assert "saved together" not in held
