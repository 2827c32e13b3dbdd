"""numpy and pandas programs edited while they run, beside what python3 prints for the saved
files: defaults that read an array or a frame a save changes (whose `==` answers element by
element, and which have no truth value), frames whose elements hold arrays (which pandas' own
`equals` cannot compare), and the enum members and instances of the module's classes that the
arrays, series, frames, indexes, categoricals and queues (`collections.deque`) a save makes
anew hold, which must be the live ones."""
import pytest

pytest.importorskip("numpy")
pytest.importorskip("pandas")

DEFAULTS = """\
import numpy as np
import pandas as pd

W = np.array([1.0, {w}])
FRAME = pd.DataFrame({{"v": [1.0, {v}]}})


def weigh(x, w=W * 2):
    return float((x * w).sum())


def total(df=FRAME, *, scale=W):
    return float(df["v"].sum() * scale.sum())


class Model:
    def score(self, w=W):
        return float(w.sum())
"""

DEFAULTS_MAIN = """\
import time
import numpy as np
import data
while True:
    print(data.weigh(np.ones(2)), data.total(), data.Model().score(), flush=True)
    time.sleep(0.05)
"""


def test_defaults_that_read_an_array_or_a_frame_follow_its_saves(project):
    module = project.file("data.py", DEFAULTS.format(w="2.0", v="2.0"))
    project.file("main.py", DEFAULTS_MAIN)
    program = project.run("main.py")
    program.wait_for("6.0 9.0 3.0")
    # Each default is computed anew, as python3 computes it from the saved text, and the
    # unchanged back again.
    for saved, shown in [(dict(w="3.0", v="2.0"), "8.0 12.0 4.0"),
                         (dict(w="3.0", v="5.0"), "8.0 24.0 4.0"),
                         (dict(w="2.0", v="5.0"), "6.0 18.0 3.0")]:
        program.save_until(module, DEFAULTS.format(**saved), shown)
    assert "internal error" not in program.stderr, program.describe()


RECORDS = """\
import numpy as np
import pandas as pd

ROWS = pd.Series([{{"w": np.array([1.0, {w}])}}, {{"w": np.array([3.0, 4.0])}}])
TABLE = pd.DataFrame({{"rec": [(np.array([1, 2]), "a"), (np.array([3, {n}]), "b")]}})


def tag():
    return "{tag}"
"""

RECORDS_MAIN = """\
import time
import data
first = data.ROWS
data.ROWS[1] = "mine"
while True:
    print(data.tag(), data.ROWS[0]["w"].tolist(), data.ROWS[1], data.TABLE["rec"][1][0].tolist(),
          data.ROWS is first, flush=True)
    time.sleep(0.05)
"""


def test_frames_whose_elements_hold_arrays_take_their_saves(project):
    # pandas' `equals` raises for such frames: they are values that cannot be compared.
    module = project.file("data.py", RECORDS.format(w="2.0", n="4", tag="one"))
    project.file("main.py", RECORDS_MAIN)
    program = project.run("main.py")
    program.wait_for("one [1.0, 2.0] mine [3, 4] True")
    # An unchanged statement keeps what the program made of its value; an edited one makes it
    # anew, and the main file's statements that read it run again.
    program.save_until(module, RECORDS.format(w="2.0", n="4", tag="two"),
                       "two [1.0, 2.0] mine [3, 4] True")
    program.save_until(module, RECORDS.format(w="5.0", n="9", tag="three"),
                       "three [1.0, 5.0] mine [3, 9] True")
    assert "internal error" not in program.stderr, program.describe()


HELD = """\
import collections
import enum
import numpy as np
import pandas as pd

N = {n}


class Color(enum.Enum):
    RED = 1
    BLUE = 2


class Tag:
    def __init__(self, n):
        self.n = n


COLORS = np.array([Color.{a}, Color.{b}], dtype=object)
GRID = np.array([[Color.{a}, Tag(1)], [Tag(2), Color.{b}]], dtype=object)
RECORDS = np.array([(Color.{a}, 1), (Color.{b}, 2)], dtype=[("color", "O"), ("n", "i4")])
BY_COLOR = pd.Series([10, 20], index=pd.Index([Color.{a}, Color.{b}], name="c"))
PAIRS = pd.Series([1, 2], index=pd.MultiIndex.from_tuples([(Color.{a}, "x"), (Color.{b}, "y")]))
FRAME = pd.DataFrame({{"color": [Color.{a}, Color.{b}], "tag": [Tag(1), Tag(2)],
                      "kind": pd.Categorical([Color.{a}, Color.{b}])}}, index=[Color.{a}, Color.{b}])
KINDS = pd.Series(pd.Categorical([Color.{a}, Color.{b}]))
CATEGORICAL = pd.Categorical([Color.{a}, Color.{b}])
WIDE = pd.DataFrame([[1, 2]], columns=[Color.{a}, Color.{b}])
TAGS = pd.Series([Tag(1), Tag(2)])
LABELS = pd.Index([Color.{a}, Color.{b}])
QUEUE = collections.deque([Color.{a}, Tag(1), Color.{b}], maxlen=5)


class Palette:
    WEIGHTS = pd.Series([0.25, 0.75], index=[Color.{a}, Color.{b}])
"""

HELD_MAIN = """\
import time
import data
from data import Color, Tag


def live(member):
    return member is Color[member.name]


while True:
    d = data
    print(d.N, all(map(live, d.COLORS)), live(d.GRID[0, 0]), isinstance(d.GRID[1, 0], Tag),
          int(d.BY_COLOR[Color.RED]), d.BY_COLOR.index.name,
          all(live(pair[0]) for pair in d.PAIRS.index), int(d.PAIRS.xs(Color.RED).iloc[0]),
          d.FRAME.loc[Color.BLUE, "color"] is Color.BLUE, isinstance(d.FRAME["tag"][0], Tag),
          int(d.WIDE[Color.BLUE][0]), isinstance(d.TAGS[1], Tag), Color.RED in d.LABELS,
          float(d.Palette.WEIGHTS[Color.RED]),
          all(map(live, [*d.FRAME["kind"], *d.KINDS, *d.KINDS.cat.categories, *d.CATEGORICAL,
                        *d.RECORDS["color"], d.QUEUE[0], d.QUEUE[2]])),
          isinstance(d.QUEUE[1], Tag) and d.QUEUE.maxlen,
          flush=True)
    time.sleep(0.05)
"""


def test_values_a_save_makes_anew_hold_the_live_members_and_classes(project):
    module = project.file("data.py", HELD.format(n=1, a="RED", b="BLUE"))
    project.file("main.py", HELD_MAIN)
    program = project.run("main.py")
    program.wait_for("1 True True True 10 c True 1 True True 2 True True 0.25 True 5")
    # The statements edited: the saved text's run makes their values of its own enum and
    # class, where python3's hold the module's.
    program.save_until(module, HELD.format(n=2, a="BLUE", b="RED"),
                       "2 True True True 20 c True 2 True True 1 True True 0.75 True 5")
    assert "Traceback" not in program.stderr, program.describe()



SETTINGS = """\
LEVELS = [{levels}]
EDGES = ({edges})
FAST = {fast}
N = {n}
"""

# Tables that read the settings module's names only where its syntax is no call's positional
# argument: a keyword argument, an `if` statement's test, a slice's bound.
TABLES = """\
import pandas as pd
import settings

LEVEL = pd.CategoricalDtype(categories=settings.LEVELS, ordered=True)
CUT = pd.cut(pd.Series([5, 15, 25]), bins=settings.EDGES, labels=False)
if settings.FAST:
    MODE = "fast"
else:
    MODE = "slow"
HEAD = list(range(10))[:settings.N]
"""

TABLES_MAIN = """\
import time
import tables
while True:
    print(list(tables.LEVEL.categories), list(tables.CUT), tables.MODE, tables.HEAD, flush=True)
    time.sleep(0.05)
"""


def test_tables_that_read_a_setting_in_a_keyword_a_test_or_a_slice_follow_its_saves(project):
    # Each statement is the module's only read of its name: a save of the settings module must
    # make the table anew, as python3 makes it from the saved files.
    first = dict(levels='"low", "mid", "high"', edges="0, 10, 20, 30", fast="True", n=2)
    module = project.file("settings.py", SETTINGS.format(**first))
    project.file("tables.py", TABLES)
    project.file("main.py", TABLES_MAIN)
    program = project.run("main.py")
    program.wait_for("['low', 'mid', 'high'] [0, 1, 2] fast [0, 1]")
    # A list changed in place, a tuple rebound, a flag, a number.
    for change, shown in [(dict(levels='"high", "mid", "low"'),
                           "['high', 'mid', 'low'] [0, 1, 2] fast [0, 1]"),
                          (dict(edges="0, 20, 25, 30"),
                           "['high', 'mid', 'low'] [0, 0, 1] fast [0, 1]"),
                          (dict(fast="False"), "['high', 'mid', 'low'] [0, 0, 1] slow [0, 1]"),
                          (dict(n=3), "['high', 'mid', 'low'] [0, 0, 1] slow [0, 1, 2]")]:
        first.update(change)
        program.save_until(module, SETTINGS.format(**first), shown)
