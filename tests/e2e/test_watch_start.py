"""The file watcher comes up on a thread of its own while the program starts: a loaded module
saved before its watches are in place is reported once they are, and from then on every save
is seen as it happens."""
import pytest

# Prints the module's value at once and whenever it changes.
PROGRAM = """\
    import sys, time
    import mod
    shown = None
    while True:
        value = mod.value()
        if value != shown:
            shown = value
            sys.stdout.write(f"value {value}\\n")
            sys.stdout.flush()
        time.sleep(0.01)
    """


def source(value):
    return f"def value():\n    return {value!r}\n"


@pytest.mark.parametrize("saves", [1, 3])
def test_a_save_made_as_the_program_starts_is_applied_without_saving_again(project, saves):
    module = project.file("mod.py", source(0))
    project.file("app.py", PROGRAM)
    program = project.run("app.py")
    program.wait_for("value 0")
    # At once, likely before the watches are in place; no second save, whatever came first.
    for value in range(1, saves + 1):
        project.file("mod.py", source(value))
    program.wait_for(f"value {saves}")
    project.file("mod.py", source("later"))
    program.wait_for("value later")
    assert "Traceback" not in program.stderr, program.stderr
    assert module.read_text() == source("later")
