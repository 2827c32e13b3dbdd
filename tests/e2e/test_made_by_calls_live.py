"""Classes and functions that a module makes by calls rather than by statements (a mixin applied
by a function, `type(...)`, a class decorator that returns a new class), edited while the program
runs: what the program shows after each save is what python3 shows for the saved files."""

from live_loop import LOOP

SHAPES = """\
def logged(cls):
    class Wrapped(cls):
        def describe(self):
            return "log<" + super().describe() + ">"
    Wrapped.__name__ = cls.__name__
    return Wrapped


def Tagged(base):
    class T(base):
        def tag(self):
            return "{tag}:" + self.describe()
    return T


class Base:
    def describe(self):
        return "base"


@logged
class Shape(Base):
    def describe(self):
        return "shape/" + super().describe()


Circle = Tagged(Shape)
KINDS = {{name: type(name, (Shape,), {{"size": "{size}"}}) for name in ("Dot", "Ring")}}
"""


def test_a_class_a_call_makes_anew_derives_from_the_live_classes(project):
    shapes = project.file("shapes.py", SHAPES.format(tag="t", size="s"))
    project.file("main.py", LOOP.format(
        imports="import shapes",
        expr='"shapes", shapes.Circle().tag(), issubclass(shapes.Circle, shapes.Shape), '
             'isinstance(shapes.Circle(), shapes.Base), '
             '[k().describe() + k.size for k in shapes.KINDS.values()], '
             'all(issubclass(k, shapes.Shape) for k in shapes.KINDS.values())'))
    program = project.run("main.py")
    program.wait_for("shapes t:log<shape/base> True True ['log<shape/base>s', 'log<shape/base>s'] "
                     "True")
    # The mixin's function edited: the class it makes anew derives from the program's `Shape`,
    # whose methods' `super()` takes its instances, as a fresh run's class derives from its own.
    program.save_until(shapes, SHAPES.format(tag="T", size="s"),
                       "shapes T:log<shape/base> True True "
                       "['log<shape/base>s', 'log<shape/base>s'] True")
    # The classes that `type(...)` makes in a loop, into a table, the same.
    program.save_until(shapes, SHAPES.format(tag="T", size="L"),
                       "shapes T:log<shape/base> True True "
                       "['log<shape/base>L', 'log<shape/base>L'] True")


OPS = """\
NAMES = ["add", "sub"]
for _n in NAMES:
    globals()[_n] = lambda x, n=_n: f"{fmt}"
exec("def total(x):\\n    return x{more}\\n")
"""


def test_a_function_that_a_loop_or_exec_makes_follows_the_save_where_it_is_imported(project):
    ops = project.file("ops.py", OPS.format(fmt="{n}:{x}", more=""))
    project.file("user.py", "from ops import add, total\n")
    project.file("main.py", LOOP.format(
        imports="import ops, user",
        expr='"ops", user.add(1), ops.add(1), user.total(1), ops.total(1)'))
    program = project.run("main.py")
    program.wait_for("ops add:1 add:1 1 1")
    # The module makes the functions anew; the module that imported them by name binds the new
    # ones, as a fresh run's import does.
    program.save_until(ops, OPS.format(fmt="{n}={x}", more=""), "ops add=1 add=1 1 1")
    program.save_until(ops, OPS.format(fmt="{n}={x}", more=" + 1"), "ops add=1 add=1 2 2")


KINDS = """\
class A:
    def who(self):
        return "A"


class B:
    def who(self):
        return "B"


Kind = type("Kind", ({base},), {{"k": 1}})
"""


def test_a_class_that_type_makes_takes_the_bases_a_save_gives_it(project):
    kinds = project.file("kinds.py", KINDS.format(base="A"))
    project.file("main.py", LOOP.format(
        imports="import kinds",
        expr='"kind", kinds.Kind().who(), issubclass(kinds.Kind, kinds.B)'))
    program = project.run("main.py")
    program.wait_for("kind A False")
    # Only the bases differ: the class is another one, as python3 makes it from the saved file.
    program.save_until(kinds, KINDS.format(base="B"), "kind B True")
