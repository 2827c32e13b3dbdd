"""pandas values under the engine: a module-level frame whose content a save leaves alone keeps
its identity, a changed one is replaced, a subclass is left to the general kinds, and a program
that never imports pandas never has it loaded."""
import pytest

FRAMES = """\
import pandas


class Mine(pandas.DataFrame):
    pass


frame = pandas.DataFrame({{"a": [1, 2]}})
series = pandas.Series([{series}])
mine = Mine({{"a": [1]}})
word = "{word}"
"""

MAIN = """\
import time
import frames
# Taken in the loop: a statement of the module that reads a rebound frame would follow it.
first = None
while True:
    now = (id(frames.frame), id(frames.series), id(frames.mine))
    first = first or now
    print(frames.word, [a == b for a, b in zip(first, now)], frames.series.tolist(), flush=True)
    time.sleep(0.05)
"""


def test_frames_keep_their_identity_unless_their_content_changes(project):
    pytest.importorskip("pandas")
    module = project.file("frames.py", FRAMES.format(series="1, 2", word="one"))
    project.file("main.py", MAIN)
    program = project.run("main.py")
    program.wait_for("one [True, True, True] [1, 2]")
    program.save_until(module, FRAMES.format(series="1, 2", word="two"),
                       lambda line: line.startswith("two [True, True,"))
    program.save_until(module, FRAMES.format(series="1, 3", word="three"),
                       lambda line: line.startswith("three [True, False,") and "[1, 3]" in line)


def test_a_program_without_pandas_never_loads_it(project):
    module = project.file("plain.py", "word = 'one'\n")
    project.file("main.py", "import sys, time\nimport plain\nwhile True:\n"
                            "    print(plain.word, 'pandas' in sys.modules, flush=True)\n"
                            "    time.sleep(0.05)\n")
    program = project.run("main.py")
    program.wait_for("one False")
    program.save_until(module, "word = 'two'\n", "two False")
