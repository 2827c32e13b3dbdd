"""Small edits of the kinds a random editing session makes, each reduced from a run where the
program showed something else than python3 shows for the saved files."""

from live_loop import LOOP

# A module name read by the defaults of every kind of definition: a fresh run evaluates them
# all with the saved value.
SHAPES = """\
K = {k}


def f(x=K):
    return x


class C:
    def m(self, x=K):
        return x

    @staticmethod
    def s(x=K):
        return x

    @classmethod
    def c(cls, x=K):
        return x

    @classmethod
    def both(cls, x=K, *, y=K):
        return x + y
"""


def test_defaults_that_read_a_saved_name_follow_it_in_static_and_class_methods(project):
    shapes = project.file("shapes.py", SHAPES.format(k=7))
    project.file("main.py", LOOP.format(
        imports="import shapes\nheld = shapes.C()",
        expr='"defaults", shapes.f(), held.m(), shapes.C.s(), held.s(), shapes.C.c(), '
             'held.c(), shapes.C.both()'))
    program = project.run("main.py")
    program.wait_for("defaults 7 7 7 7 7 7 14")
    program.save_until(shapes, SHAPES.format(k=9), "defaults 9 9 9 9 9 9 18")
