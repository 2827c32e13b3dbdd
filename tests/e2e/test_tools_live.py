"""Tools and data programs built on third-party libraries, edited while they run, beside what
python3 prints for the saved files: numpy arrays of one element whose `==` answers one truth
per element, which a save gives another shape or type."""
import pytest

ARRAYS = """\
import numpy as np

A = np.array({a})


class Grid:
    CELLS = np.array({cells})


def weights(w=np.array({w})):
    return w
"""

ARRAYS_MAIN = """\
import time
import data
while True:
    print(*(f"{v.dtype}{list(v.shape)}" for v in (data.A, data.Grid.CELLS, data.weights())),
          flush=True)
    time.sleep(0.05)
"""


@pytest.mark.parametrize("saved, shown", [
    (dict(a="[[1]]", cells="[1]", w="[1]"), "int64[1, 1] int64[1] int64[1]"),
    (dict(a="[1.0]", cells="[True]", w="1"), "float64[1] bool[1] int64[]"),
    (dict(a="[1]", cells="[[1]]", w="[1.0]"), "int64[1] int64[1, 1] float64[1]"),
])
def test_a_one_element_array_saved_in_another_shape_or_type_is_replaced(project, saved, shown):
    pytest.importorskip("numpy")
    module = project.file("data.py", ARRAYS.format(a="[1]", cells="[1]", w="[1]"))
    project.file("main.py", ARRAYS_MAIN)
    program = project.run("main.py")
    program.wait_for("int64[1] int64[1] int64[1]")
    # Each pair is equal element by element (the one truth they give is true), yet python3
    # gives the saved shape and type.
    program.save_until(module, ARRAYS.format(**saved), shown)
    assert "Traceback" not in program.stderr, program.describe()
