"""The lines that the program's readers of source (tracebacks, `traceback.format_exc()`,
`inspect.getsource`, `warnings`) show of a module while its saved text does not run: a save
rolled back, or refused, keeps the program at the code it ran, and its lines are that code's
until a save applies, as python3 shows the lines of the code it runs; then the saved text's."""
import time

import pytest

MAIN = """
import inspect, time, traceback, warnings
import m, n

def shown():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            m.f()
        except ValueError:
            failed = traceback.format_exc().splitlines()[-2].strip()
    warned = caught[0]
    line = warnings.formatwarning(warned.message, warned.category, warned.filename,
                                  warned.lineno).splitlines()[1].strip()
    source = " / ".join(part.strip() for part in inspect.getsource(m.f).splitlines()[:2])
    return f"tb {failed} | warn {line} | src {source} | {m.g()} {n.VALUE}"

while True:
    try:
        print(shown(), flush=True)
    except Exception as error:      # a read of the file while an editor writes it
        print("error", repr(error), flush=True)
    time.sleep(0.05)
"""

M = """import warnings

def f():
    warnings.warn("careful")
    raise ValueError("boom")

def g():
    return "g1"
"""

# Two lines more above f, so that the code that runs reads the saved file at the wrong lines.
MOVED = '''"""Notes."""
{header}import warnings

def f():
    warnings.warn("careful, saved")
    raise ValueError("boom, saved")
{tail}'''

FIRST = ('tb raise ValueError("boom") | warn warnings.warn("careful") | '
         'src def f(): / warnings.warn("careful") | g1 1')

SAVED = ('tb raise ValueError("boom, saved") | warn warnings.warn("careful, saved") | '
         'src def f(): / warnings.warn("careful, saved") | {g} {n}')

G = '\ndef g():\n    return "g2"\n'


def start(project):
    m = project.file("m.py", M)
    n = project.file("n.py", "VALUE = 0\n")
    project.file("main.py", MAIN)
    program = project.run("main.py")
    # A first save proves that the watcher is up.
    program.save_until(n, "VALUE = 1\n", FIRST)
    time.sleep(1)       # past the grace period: the next save is a burst of its own
    return program, m, n


def settles_on(program, wanted):
    """Once the save's outcome is shown, the program shows `wanted` and keeps showing it."""
    at = program.wait_for(wanted, after=len(program.lines))
    program.wait_for(lambda line: True, after=at + 3)
    assert program.lines[at:at + 4] == [wanted] * 4, program.describe()


@pytest.mark.parametrize("header, tail, notice", [
    ("", G + "1 / 0\n", "ZeroDivisionError"),
    # f's new lines and g taken away, which the program calls.
    ("", "", "Function deleted"),
], ids=["failing top level", "refused"])
def test_a_save_that_does_not_apply_leaves_the_lines_of_the_code_that_runs(
        project, header, tail, notice):
    program, m, n = start(project)
    m.write_text(MOVED.format(header=header, tail=tail))
    program.wait_for_error(notice)
    settles_on(program, FIRST)
    time.sleep(1)       # past the grace period: a burst of its own
    # A save of another file leaves them so.
    program.save_until(n, "VALUE = 2\n", FIRST.replace("g1 1", "g1 2"))
    # A save that applies shows its own lines.
    program.save_until(m, MOVED.format(header="", tail=G), SAVED.format(g="g2", n=2))


def test_the_files_of_a_burst_that_is_rolled_back_keep_the_lines_of_the_code_that_runs(project):
    program, m, n = start(project)
    m.write_text(MOVED.format(header="", tail=G))
    n.write_text("VALUE = 2\n1 / 0\n")
    program.wait_for_error("These files were saved together")
    settles_on(program, FIRST)
    program.save_until(n, "VALUE = 3\n", SAVED.format(g="g2", n=3))


def test_a_held_file_that_catches_up_through_another_save_shows_its_saved_lines(project):
    # Its saved text imports a name that the other file has not yet.
    program, m, n = start(project)
    m.write_text(MOVED.format(header="from n import LATER\n", tail=G))
    program.wait_for_error("ImportError")
    settles_on(program, FIRST)
    time.sleep(1)       # past the grace period: a burst of its own
    program.save_until(n, "VALUE = 2\nLATER = 1\n", SAVED.format(g="g2", n=2))
