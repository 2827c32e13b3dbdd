"""Tools and data programs built on third-party libraries, edited while they run, beside what
python3 prints for the saved files: numpy arrays of one element whose `==` answers one truth
per element, alone or inside a tuple or a list, which a save gives another shape or type, and
values that keep their data outside their attribute dictionary (a pandas `Categorical`, an
instance of a slotted base, an exception), which a save gives other data, and pandas frames and
series of equal data whose labels a save names or types anew."""
import pytest

ARRAYS = """\
import numpy as np

A = np.array({a})
T = (np.array({t}), 2)
L = [np.array({t}), 2]


class Grid:
    CELLS = np.array({cells})


def weights(w=np.array({w})):
    return w
"""

ARRAYS_MAIN = """\
import time
import data
while True:
    print(*(f"{v.dtype}{list(v.shape)}" for v in (data.A, data.Grid.CELLS, data.weights(),
                                                      data.T[0], data.L[0])),
          flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("saved, shown", [
    (dict(a="[[1]]", cells="[1]", w="[1]", t="[1.0]"),
     "int64[1, 1] int64[1] int64[1] float64[1] float64[1]"),
    (dict(a="[1.0]", cells="[True]", w="1", t="[[1]]"),
     "float64[1] bool[1] int64[] int64[1, 1] int64[1, 1]"),
    (dict(a="[1]", cells="[[1]]", w="[1.0]", t="[1]"),
     "int64[1] int64[1, 1] float64[1] int64[1] int64[1]"),
])
def test_a_one_element_array_saved_in_another_shape_or_type_is_replaced(project, saved, shown):
    pytest.importorskip("numpy")
    module = project.file("data.py", ARRAYS.format(a="[1]", cells="[1]", w="[1]", t="[1]"))
    project.file("main.py", ARRAYS_MAIN)
    program = project.run("main.py")
    program.wait_for("int64[1] int64[1] int64[1] int64[1] int64[1]")
    # Each pair is equal element by element (the one truth they give is true), yet python3
    # gives the saved shape and type.
    program.save_until(module, ARRAYS.format(**saved), shown)
    assert "Traceback" not in program.stderr, program.describe()


OUTSIDE = """\
import pandas as pd


class Slotted:
    __slots__ = ("x",)

    def __init__(self, x):
        self.x = x


class Point(Slotted):
    pass


class Failure(Exception):
    pass


CAT = pd.Categorical(["a"], categories={categories})
POINT = Point({x})
ERROR = Failure({message})
BUILTIN_ERROR = ValueError({message})
"""

OUTSIDE_MAIN = """\
import time
import data
while True:
    print(list(data.CAT.categories), data.POINT.x, data.ERROR.args, data.BUILTIN_ERROR.args,
          flush=True)
    time.sleep(0.05)
"""


def test_a_value_that_keeps_its_data_outside_its_dictionary_takes_the_saved_data(project):
    pytest.importorskip("pandas")
    module = project.file("data.py", OUTSIDE.format(categories='["a"]', x=1, message='"a"'))
    project.file("main.py", OUTSIDE_MAIN)
    program = project.run("main.py")
    program.wait_for("['a'] 1 ('a',) ('a',)")
    # Their attribute dictionaries are alike (empty): what differs is in their slots and fields.
    program.save_until(module, OUTSIDE.format(categories='["a", "b"]', x=2, message='"b"'),
                       "['a', 'b'] 2 ('b',) ('b',)")
    assert "Traceback" not in program.stderr, program.describe()


FRAMES = """\
import pandas as pd

SERIES = pd.Series([1, 2], name={name}, index={index})
FRAME = pd.DataFrame({{"a": [1, 2]}}, index=pd.Index([0, 1], name={row})).rename_axis(
    columns={column})
"""

FRAMES_MAIN = """\
import time
import data
while True:
    print(data.SERIES.name, data.SERIES.index.dtype, data.FRAME.index.name,
          data.FRAME.columns.name, flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("saved, shown", [
    (dict(name='"b"'), "b int64 id fields"),
    (dict(index="[0.0, 1.0]"), "a float64 id fields"),
    (dict(row='"key"', column='"cols"'), "a int64 key cols"),
])
def test_a_frame_or_series_whose_labels_a_save_names_or_types_anew_is_replaced(
        project, saved, shown):
    pytest.importorskip("pandas")
    values = dict(name='"a"', index="[0, 1]", row='"id"', column='"fields"')
    module = project.file("data.py", FRAMES.format(**values))
    project.file("main.py", FRAMES_MAIN)
    program = project.run("main.py")
    program.wait_for("a int64 id fields")
    # `equals` holds for each pair: the data and the labels' values are the same.
    program.save_until(module, FRAMES.format(**{**values, **saved}), shown)
    assert "Traceback" not in program.stderr, program.describe()
