"""Source texts shared by the benchmarks."""
import textwrap

# A small class `C<i>`: a docstring, a class constant and two methods.
CLASS = """\
class C{i}:
    \"\"\"Class {i}.\"\"\"
    limit = {i}

    def __init__(self, x):
        self.x = x

    def scaled(self, y=1):
        return self.x * y + {i}

"""


def function(i, body="return x + {i}"):
    """A ten-line function `f<i>` whose last line is `body` (formatted with `i`)."""
    return textwrap.dedent(f"""\
        def f{i}(x, y=1):
            \"\"\"Function {i}.\"\"\"
            total = 0
            for step in range(y):
                total += step * x
            if total > {i}:
                total -= {i}
            values = [total, x, y]
            {body.format(i=i)}

        """)
