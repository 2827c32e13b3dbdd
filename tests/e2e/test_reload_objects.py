"""Saved changes to dictionaries, classes and packages reach the running program as its own
objects: dictionary entries keep the key objects the program uses, instances made by a save
belong to the live classes, class-body aliases call the live members, and a package's
relative import follows a changed attribute."""
import time

import pytest

LOOP = """
import time
{imports}
while True:
    print({expr}, flush=True)
    time.sleep(0.05)
"""


def loop(imports, expr):
    return LOOP.format(imports=imports, expr=expr)


TABLES = """\
def on_a():
    return "{result}"


HANDLERS = {{on_a: "{handler}"}}
NAMES = {names}
"""


def test_dictionary_entries_keep_their_key_objects_and_collide_no_more(project):
    def tables(result, handler, names):
        return TABLES.format(result=result, handler=handler, names=names)
    module = project.file("tables.py", tables("a", "first", '{"a.b": 1, "a_b": 2}'))
    project.file("main.py", loop("import tables", '"tables", tables.HANDLERS.get(tables.on_a), '
                                 '[k() for k in tables.HANDLERS], sorted(tables.NAMES.items())'))
    program = project.run("main.py")
    program.wait_for("tables first ['a'] [('a.b', 1), ('a_b', 2)]")
    # An unrelated edit, and an entry dropped whose name looked like the other's.
    program.save_until(module, tables("b", "first", '{"a.b": 1}'),
                       "tables first ['b'] [('a.b', 1)]")
    # The entry's value changes under the program's own function.
    program.save_until(module, tables("c", "second", '{"a_b": 3, "a.b": 4}'),
                       "tables second ['c'] [('a.b', 4), ('a_b', 3)]")


SCARVES = """\
def outer(self):
    return "outer " + type(self).__name__


class Base:
    def swagger(self):
        return "base"


class Scarf(Base):
    def swagger(self):
        return "{word} " + super(Scarf, self).swagger()
{members}
"""
ALIASES = "\n    also_swagger = swagger\n    hello = outer\n"


def test_class_body_aliases_call_the_live_members_on_old_and_new_instances(project):
    module = project.file("scarves.py", SCARVES.format(word="scarf", members=""))
    project.file("main.py", loop(
        "import scarves\nold = scarves.Scarf()",
        '"scarves", *[(getattr(s, "also_swagger", s.swagger)(), getattr(s, "hello", str)()) '
        'for s in (old, scarves.Scarf())]'))
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("scarves ('scarf base'"))
    program.save_until(module, SCARVES.format(word="wool", members=ALIASES),
                       "scarves ('wool base', 'outer Scarf') ('wool base', 'outer Scarf')")
    program.save_until(module, SCARVES.format(word="silk", members=ALIASES),
                       "scarves ('silk base', 'outer Scarf') ('silk base', 'outer Scarf')")


FRESH = """\
class Known:
    pass
{added}
"""
ADDED = """

class Fresh(Known):
    def who(self):
        return "fresh"


ONE = Fresh()
MANY = [Fresh(), Fresh()]
BY_NAME = {"f": Fresh()}
"""


def test_instances_made_in_the_save_that_adds_their_class_belong_to_the_live_class(project):
    module = project.file("fresh.py", FRESH.format(added=""))
    project.file("main.py", loop(
        "import fresh",
        '"fresh", [isinstance(o, fresh.Fresh) and o.who() for o in '
        '[fresh.ONE, *fresh.MANY, *fresh.BY_NAME.values()]] if hasattr(fresh, "Fresh") '
        'else "none"'))
    program = project.run("main.py")
    program.wait_for("fresh none")
    program.save_until(module, FRESH.format(added=ADDED),
                       "fresh ['fresh', 'fresh', 'fresh', 'fresh']")


GUARDED = """
import time
{imports}


def label():
    return "{label}"


def main():
    while True:
        print({expr}, flush=True)
        time.sleep(0.05)


if __name__ == "__main__":
    main()
"""


@pytest.mark.parametrize("words, main, imports", [
    (["main.py"], "main.py", "import calc\nfrom calc import util\nfrom calc import VERSION"),
    # Run with -m, the main module is named "__main__" and is in its package all the same.
    (["-m", "calc"], "calc/__main__.py", "import calc\nfrom . import util, VERSION"),
    (["-m", "calc.app"], "calc/app.py", "import calc\nfrom . import util\nfrom . import VERSION"),
])
def test_relative_imports_follow_a_changed_package_attribute(project, words, main, imports):
    package = project.file("calc/__init__.py", 'VERSION = "1.0"\n')
    util = "from . import VERSION\n\n\ndef version():\n    return VERSION{}\n"
    project.file("calc/util.py", util.format(""))
    shown = "label(), util.version(), util.VERSION, calc.VERSION, VERSION"
    main = project.file(main, GUARDED.format(imports=imports, label="calc", expr=shown))
    program = project.run(*words)
    program.wait_for("calc 1.0 1.0 1.0 1.0")
    program.save_until(package, 'VERSION = "2.0"\n', "calc 2.0 2.0 2.0 2.0")
    # And again once the importers themselves were saved.
    program.save_until(project.root / "calc/util.py", util.format(" + '!'"),
                       "calc 2.0! 2.0 2.0 2.0")
    program.save_until(main, GUARDED.format(imports=imports, label="calc:", expr=shown),
                       "calc: 2.0! 2.0 2.0 2.0")
    program.save_until(package, 'VERSION = "3.0"\n', "calc: 3.0! 3.0 3.0 3.0")


RENDER = """\
import functools


@functools.singledispatch
def render(x):
    return "obj"


@render.register
def _(x: int):
    return "{word}"
"""


def test_implementations_another_module_registered_survive_a_save_of_the_dispatcher(project):
    # `ext.py` registers with `render` of `base.py`; a save of `base.py` runs only that file, as
    # its registry's new text, and a fresh run would register `ext`'s implementations again.
    base = project.file("base.py", RENDER.format(word="int1"))
    project.file("ext.py", """
        from base import render


        @render.register
        def _(x: str):
            return "str"
        """)
    project.file("main.py", loop("import base, ext", '"render", base.render(1), base.render("s")'))
    program = project.run("main.py")
    program.wait_for("render int1 str")
    program.save_until(base, RENDER.format(word="int2"), "render int2 str")


REGISTERED = """\
from registry import register


class Labeled:
    pass


@register
class Square:
    def area(self):
        return {area}
{tail}"""


@pytest.mark.parametrize("change", [
    # A mixin added to the bases is refused.
    ("class Square:", "class Square(Labeled):"),
    # The new text fails after its decorator registered the class.
    ("{tail}", "raise RuntimeError('half done')\n"),
], ids=["refused", "failed"])
def test_a_save_that_is_rolled_back_leaves_the_live_class_in_another_modules_registry(
        project, change):
    # The run of the new text registers its own class with `@register`: after the rollback the
    # registry holds the class the program goes on running, as before the save.
    project.file("registry.py", """
        REGISTRY = {}

        def register(cls):
            REGISTRY[cls.__name__] = cls
            return cls
    """)
    module = project.file("shapes.py", REGISTERED.format(area=1, tail=""))
    project.file("main.py", loop("import registry, shapes\nheld = shapes.Square()",
                                 '"value", registry.REGISTRY["Square"] is shapes.Square, '
                                 'registry.REGISTRY["Square"]().area(), held.area()'))
    program = project.run("main.py")
    program.wait_for("value True 1 1")
    old, new = change
    saved = REGISTERED.replace(old, new).format(area=2, tail="")
    module.write_text(saved)
    program.wait_for_error("rolled back" if old != "{tail}" else "half done")
    # The failure is shown as the rollback begins: the lines a moment later come after it.
    time.sleep(0.5)
    program.wait_for(lambda line: True, after=len(program.lines))
    assert program.lines[-1] == "value True 1 1"
    # A later save applies to the class the registry holds.
    program.save_until(module, REGISTERED.format(area=3, tail=""), "value True 3 3")


def test_entries_a_save_adds_to_a_dictionary_take_their_place_in_the_saved_order(project):
    module = project.file("order.py", 'ORDER = {"s": 1, 3: "c"}\n')
    project.file("main.py", loop("import order\nheld = order.ORDER",
                                 '"order", list(order.ORDER.items()), held is order.ORDER'))
    program = project.run("main.py")
    program.wait_for("order [('s', 1), (3, 'c')] True")
    program.save_until(module, 'ORDER = {"k": 1, "s": 1, 2: "b", 3: "c"}\n',
                       "order [('k', 1), ('s', 1), (2, 'b'), (3, 'c')] True")
    # A save that fails leaves the order as it was.
    module.write_text('ORDER = {"a": 0, "k": 1, "m": 0, "s": 1, 2: "b", 3: "c"}\n1 / 0\n')
    program.wait_for_error("ZeroDivisionError")
    start = len(program.lines)
    program.wait_for("order [('k', 1), ('s', 1), (2, 'b'), (3, 'c')] True", after=start)
