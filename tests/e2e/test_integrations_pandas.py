"""pandas values under the engine: a module-level frame whose content a save leaves alone keeps
its identity, and one whose statement a save leaves alone what the program made of it, a changed
one is replaced, a subclass is left to the general kinds, an accessor that a saved module
registers stays the program's, and a program that never imports pandas never has it loaded."""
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


KEPT = """\
import pandas

frame = pandas.DataFrame({{"a": [1, 2]}})
series = pandas.Series([1, 2])
word = "{word}"
"""

GROWING = """\
import time
import kept
first = (kept.frame, kept.series)
n = 0
while True:
    n += 1
    kept.frame.loc[len(kept.frame)] = [n]
    kept.series.iloc[1] += 1
    print(kept.word, len(kept.frame) - n, kept.series[1] - n,
          [a is b for a, b in zip(first, (kept.frame, kept.series))], flush=True)
    time.sleep(0.05)
"""


def test_a_frame_whose_statement_did_not_change_keeps_what_the_program_made_of_it(project):
    # The program adds rows and sets values; a save of another line of the module keeps them,
    # as it keeps a list the program filled (a fresh run would start again from two rows).
    pytest.importorskip("pandas")
    module = project.file("kept.py", KEPT.format(word="one"))
    project.file("main.py", GROWING)
    program = project.run("main.py")
    program.wait_for("one 2 2 [True, True]")
    program.save_until(module, KEPT.format(word="two"), lambda line: line.startswith("two "))
    start = len(program.lines)
    program.wait_for(lambda line: line.startswith("two "), after=start)
    assert program.lines[-1] == "two 2 2 [True, True]", program.describe()



ACCESSOR = """\
import pandas

SEEN = []


@pandas.api.extensions.register_dataframe_accessor("geo")
class Geo:
    def __init__(self, frame):
        self._frame = frame

    def count(self):
        return len(SEEN) * {factor}
{helper}"""

HELPER = """

def helper():
    return 0
"""

USING = """\
import time
import pandas
import geo
while True:
    geo.SEEN.append(1)
    frame = pandas.DataFrame({"x": [1.0]})
    print(frame.geo.count() // len(geo.SEEN), type(frame.geo) is geo.Geo, flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("helper, wanted", [
    # Applied: the program's class, with the edited method and the program's variables.
    (HELPER, "10 True"),
    # Rolled back (a deleted function): the program's class, with its old method.
    ("", "1 True"),
])
def test_an_accessor_registered_by_a_saved_module_stays_the_programs(project, helper, wanted):
    # The save's run registers its own class under the name; frames made after the save must
    # still get the program's class.
    pytest.importorskip("pandas")
    module = project.file("geo.py", ACCESSOR.format(factor=1, helper=HELPER))
    project.file("main.py", USING)
    program = project.run("main.py")
    program.wait_for("1 True")
    program.save_until(module, ACCESSOR.format(factor=10, helper=helper),
                       lambda line: line.startswith("10 ") or "cannot be applied" in program.stderr)
    start = len(program.lines)
    program.wait_for(lambda line: line.endswith(("True", "False")), after=start)
    start = len(program.lines)
    program.wait_for(lambda line: line.endswith(("True", "False")), after=start)
    assert program.lines[-1] == wanted, program.describe()


KEPT_ROWS = """\
ROWS = []


def fill(n):
    ROWS.extend((i, f"n{{i}}", [float(i)]) for i in range(n))


def word():
    return "{word}"
"""

# Counts the lookups of pandas' frame and series classes on the pandas module itself.
COUNTED = """\
import time
import types
import pandas
import records


class Counting(types.ModuleType):
    asked = 0

    def __getattribute__(self, name):
        if name in ("DataFrame", "Series"):
            Counting.asked += 1
        return super().__getattribute__(name)


records.fill(20_000)
pandas.__class__ = Counting
while True:
    print(records.word(), Counting.asked, flush=True)
    time.sleep(0.05)
"""


def test_a_save_beside_many_records_does_not_ask_pandas_about_each_of_them(project):
    # The tree of a saved module mirrors every value the program keeps in it (twenty thousand
    # records here); whether one of them is a frame or a series is told by its type's name
    # before pandas is asked, which cost a third of such a save.
    pytest.importorskip("pandas")
    module = project.file("records.py", KEPT_ROWS.format(word="one"))
    project.file("main.py", COUNTED)
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("one "))
    found = program.save_until(module, KEPT_ROWS.format(word="two"),
                               lambda line: line.startswith("two "))
    assert int(program.lines[found].split()[1]) < 100, program.describe()
