"""Programs that manage their own imports, edited while they run: a module file that the program
loads again itself (`importlib.reload`, or by its path under another name) beside the engine's
saves; what the program prints after a save is what python3 prints for the saved files."""

import pytest

from live_loop import LOOP

CONF = "VALUE = {v}\n\n\ndef f():\n    return 'f{v}'\n"

# The program loads `conf.py` again when the test leaves a flag file: by its own reload command
# (`importlib.reload`), or under another name, as a plugin loader does; and shows what it got.
LOADS_AGAIN = """\
import importlib, importlib.util, os
import conf


def load_again():
{load}


def tick():
    if os.path.exists("reload.flag"):
        os.remove("reload.flag")
        try:
            load_again()
        except (SyntaxError, ValueError) as error:
            return "refused " + type(error).__name__
    return f"{{conf.VALUE}} {{conf.f()}}"
"""

AGAIN = {
    "reload": "    importlib.reload(conf)",
    "other-name": """\
    found = importlib.util.spec_from_file_location("conf_copy", "conf.py")
    found.loader.exec_module(importlib.util.module_from_spec(found))""",
}

REFUSED = {"syntax": b"VALUE = (\n", "undecodable": b"VALUE = '\xff\xfe'\n"}


@pytest.mark.parametrize("saved_first", [False, True], ids=["kept", "applied"])
@pytest.mark.parametrize("refused", sorted(REFUSED))
@pytest.mark.parametrize("again", sorted(AGAIN))
def test_a_load_of_the_program_that_the_text_refuses_keeps_the_module_watched(
        project, again, refused, saved_first):
    conf = project.file("conf.py", CONF.format(v=1))
    project.file("main.py", LOOP.format(imports=LOADS_AGAIN.format(load=AGAIN[again]),
                                        expr='"conf", tick()'))
    program = project.run("main.py")
    program.wait_for("conf 1 f1")
    if saved_first:
        program.save_until(conf, CONF.format(v=2), "conf 2 f2")
    # A text that python3 refuses: the engine shows it and keeps the module as it was; the
    # program's own load of it fails as under python3, and the module keeps what it had.
    start = len(program.lines)
    conf.write_bytes(REFUSED[refused])
    (project.root / "reload.flag").write_text("")
    program.wait_for(lambda line: line.startswith("conf refused"), after=start)
    # The fixed text reaches the module that the program goes on running.
    program.save_until(conf, CONF.format(v=3), "conf 3 f3")
    program.save_until(conf, CONF.format(v=4), "conf 4 f4")
