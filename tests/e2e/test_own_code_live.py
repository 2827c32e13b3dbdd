"""What a program sees of its own code after a save, as it reads it back (annotations,
signatures, sources, tracebacks): what it prints is what python3 prints for the saved files."""

import pytest

from live_loop import LOOP

SETTINGS = """\
class Handler:
    pass


{annotations}
"""


def test_a_modules_annotations_follow_the_save(project):
    settings = project.file("settings.py", SETTINGS.format(
        annotations="handler: Handler = None\nport: int = 80"))
    project.file("main.py", LOOP.format(
        imports="import settings, typing",
        expr='"hints", sorted((k, getattr(v, "__name__", v)) for k, v in '
             'typing.get_type_hints(settings).items()), '
             'typing.get_type_hints(settings)["handler"] is settings.Handler'))
    program = project.run("main.py")
    program.wait_for("hints [('handler', 'Handler'), ('port', 'int')] True")
    # As python3 makes the saved module's table: an annotation changes type, one is added (a
    # string one too), and the class that one names is the program's class.
    program.save_until(settings, SETTINGS.format(
        annotations='handler: Handler = None\nport: str = "80"\nhost: "bytes"'),
        "hints [('handler', 'Handler'), ('host', 'bytes'), ('port', 'str')] True")
    # A module whose annotations all go has none left.
    program.save_until(settings, SETTINGS.format(annotations="handler = None"),
                       'error KeyError \'handler\'')


NOISY = """\
import warnings

warnings.filterwarnings({filter})


def emit():
    warnings.warn("noisy thing")
    warnings.warn("other thing"){more}
"""
SHOWN = """\
import warnings

import noisy


def shown():
    # Each turn shows again what the filters let through (the default action shows it once).
    noisy.__dict__.pop("__warningregistry__", None)
    seen = []
    show, warnings.showwarning = warnings.showwarning, lambda message, *a, **k: seen.append(
        str(message))
    try:
        noisy.emit()
    except Warning as error:
        seen.append(f"raised {error}")
    finally:
        warnings.showwarning = show
    return seen
"""


def test_the_warning_filters_that_a_modules_top_level_adds_follow_the_save(project):
    noisy = project.file("noisy.py", NOISY.format(filter='"ignore"', more=""))
    project.file("shown.py", SHOWN)
    project.file("main.py", LOOP.format(imports="import shown", expr='"shown", shown.shown()'))
    program = project.run("main.py")
    program.wait_for("shown []")
    # As python3 filters with the saved file's filters alone: the blanket one is gone.
    program.save_until(noisy, NOISY.format(filter='"ignore", message="noisy"', more=""),
                       "shown ['other thing']")
    # A save that fails leaves the filters of the code that goes on running.
    noisy.write_text(NOISY.format(filter='"error", message="other"', more="") + "1 / 0\n")
    program.wait_for_error("ZeroDivisionError")
    program.wait_for("shown ['other thing']", after=len(program.lines))
    program.save_until(noisy, NOISY.format(filter='"error", message="other"', more=""),
                       "shown ['noisy thing', 'raised other thing']")


def test_the_warning_filters_of_a_module_that_a_save_imports_stay_its_own(project):
    noisy = project.file("noisy.py", NOISY.format(filter='"ignore", message="noisy"', more=""))
    project.file("shown.py", SHOWN)
    project.file("quiet.py", 'import warnings\n\nwarnings.filterwarnings("ignore", message="other")\n')
    project.file("main.py", LOOP.format(imports="import shown", expr='"shown", shown.shown()'))
    program = project.run("main.py")
    program.wait_for("shown ['other thing']")
    # The save's run imports `quiet` for the first time: its filter is `quiet`'s, which a later
    # save of `noisy` leaves in place, as a fresh run of the saved files has it.
    program.save_until(noisy, "import quiet\n" + NOISY.format(filter='"ignore", message="noisy"',
                                                             more=""), "shown []")
    program.save_until(noisy, "import quiet\n" + NOISY.format(filter='"ignore", message="none"',
                                                             more=""), "shown ['noisy thing']")


SHAPES = """\
{future}class Shape:
    def area(self, scale: float) -> "Shape":
        return self


def make(kind: str, size: int = 1) -> Shape:
    return Shape()
"""


def test_annotations_follow_a_future_import_that_a_save_adds_or_takes_out(project):
    shapes = project.file("shapes.py", SHAPES.format(future=""))
    project.file("main.py", LOOP.format(
        imports="import shapes",
        expr='"annotations", shapes.make.__annotations__, shapes.Shape.area.__annotations__'))
    program = project.run("main.py")
    evaluated = ("annotations {'kind': <class 'str'>, 'size': <class 'int'>, "
                 "'return': <class 'shapes.Shape'>} {'scale': <class 'float'>, 'return': 'Shape'}")
    program.wait_for(evaluated)
    # As python3 makes the saved definitions: the same text, whose annotations are now texts.
    program.save_until(shapes, SHAPES.format(future="from __future__ import annotations\n\n\n"),
                       "annotations {'kind': 'str', 'size': 'int', 'return': 'Shape'} "
                       "{'scale': 'float', 'return': \"'Shape'\"}")
    program.save_until(shapes, SHAPES.format(future=""), evaluated)


ROUTES = """\
import functools


def logged(fn):
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        return fn(*args, **kwargs)
    return wrapper


@logged
def handle({parameters}) -> dict:
    return {{}}


class Api:
    @staticmethod
    def find({parameters}) -> dict:
        return {{}}

    @classmethod
    def make(cls, {parameters}) -> dict:
        return {{}}
"""


def test_the_wrappers_that_share_the_annotations_of_their_function_take_the_new_ones(project):
    routes = project.file("routes.py", ROUTES.format(parameters="user: int"))
    project.file("main.py", LOOP.format(
        imports="import routes, typing\nnames = lambda table: [v.__name__ for v in table.values()]",
        expr='"hints", names(typing.get_type_hints(routes.handle)), '
             'names(vars(routes.Api)["find"].__annotations__), '
             'names(vars(routes.Api)["make"].__annotations__)'))
    program = project.run("main.py")
    program.wait_for("hints ['int', 'dict'] ['int', 'dict'] ['int', 'dict']")
    # As a fresh run's `functools.wraps` wrapper, classmethod and staticmethod copy them.
    program.save_until(routes, ROUTES.format(parameters="user: str, limit: float = 1.0"),
                       "hints ['str', 'float', 'dict'] ['str', 'float', 'dict'] "
                       "['str', 'float', 'dict']")


CACHED = """\
import functools


@functools.lru_cache(maxsize=8)
def area(side: {kind}) -> {kind}:
    return side * side


@functools.cache
def label(name: {kind}) -> str:
    return str(name)
"""


def test_the_annotations_a_cache_wrapper_copied_follow_the_save(project):
    shapes = project.file("shapes.py", CACHED.format(kind="int"))
    project.file("main.py", LOOP.format(
        imports="import shapes, typing\nnames = lambda f: [t.__name__ for t in "
                "typing.get_type_hints(f).values()]",
        expr='"hints", names(shapes.area), names(shapes.label)'))
    program = project.run("main.py")
    program.wait_for("hints ['int', 'int'] ['int', 'str']")
    # As the wrappers of a fresh run copy them from the saved functions.
    program.save_until(shapes, CACHED.format(kind="float"),
                       "hints ['float', 'float'] ['float', 'str']")


TAGGED = """\
import functools


def tagged(tag):
    def deco(fn):
        @functools.wraps(fn)
        def wrapper(*args):
            return tag, fn(*args)
        return wrapper
    return deco
"""

JOBS = """\
import functools
{decorator}

@tagged("{tag}")
def job(x):
    return x


job.owner = "ops"
FIVE = functools.partial(job, 5)
"""


@pytest.mark.parametrize("where", ["same module", "decorator's module"])
def test_a_function_that_a_save_decorates_anew_keeps_what_the_program_holds_of_it(project, where):
    if where == "same module":
        decorator = TAGGED.replace("import functools\n", "")
    else:
        project.file("tags.py", TAGGED)
        decorator = "from tags import tagged"
    jobs = project.file("jobs.py", JOBS.format(decorator=decorator, tag="a"))
    project.file("main.py", LOOP.format(
        imports="import jobs",
        expr='"job", jobs.job(1), jobs.FIVE(), getattr(jobs.job, "owner", None)'))
    program = project.run("main.py")
    program.wait_for("job ('a', 1) ('a', 5) ops")
    # The decorator's new argument makes the function anew: as in a fresh run, the unchanged
    # partial below it calls the new one, and the attribute that the top level sets is there.
    program.save_until(jobs, JOBS.format(decorator=decorator, tag="b"),
                       "job ('b', 1) ('b', 5) ops")


DOCUMENTED = """\
import functools


def logged(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return fn(*args)
    return wrapper


def bare(fn):
    @functools.wraps(fn, assigned=("__name__",))
    def wrapper(*args):
        return fn(*args)
    return wrapper


@logged
def fetch():
{doc}

@functools.lru_cache
def table():
{doc}

@bare
def plain():
{doc}
"""


def test_a_docstring_that_a_save_gives_a_wrapped_function_is_the_wrappers(project):
    tools = project.file("tools.py", DOCUMENTED.format(doc="    pass\n"))
    project.file("main.py", LOOP.format(
        imports="import tools",
        expr='"docs", tools.fetch.__doc__, tools.table.__doc__, tools.plain.__doc__'))
    program = project.run("main.py")
    program.wait_for("docs None None None")
    # As the wrappers of a fresh run copy it (the one that copies only the name keeps none), and
    # as they take None again when it goes.
    program.save_until(tools, DOCUMENTED.format(doc='    """Reads."""\n'),
                       "docs Reads. Reads. None")
    program.save_until(tools, DOCUMENTED.format(doc="    pass\n"), "docs None None None")


RECORDS = """\
{future}import dataclasses


class Unit:
    pass


@dataclasses.dataclass
class Reading:
    value: {kind} = 0
    unit: Unit = None
"""


def test_the_signature_of_a_dataclass_follows_the_types_of_its_fields(project):
    records = project.file("records.py", RECORDS.format(future="", kind="int"))
    project.file("main.py", LOOP.format(
        imports="import inspect, records",
        expr='"signature", inspect.signature(records.Reading), '
             'records.Reading.__init__.__annotations__["unit"] is records.Unit'))
    program = project.run("main.py")
    program.wait_for("signature (value: int = 0, unit: records.Unit = None) -> None True")
    # Only the type changes: the constructor a fresh run generates is annotated with the new one,
    # and with texts under a future import that the save adds.
    program.save_until(records, RECORDS.format(future="", kind="float"),
                       "signature (value: float = 0, unit: records.Unit = None) -> None True")
    program.save_until(records, RECORDS.format(
        future="from __future__ import annotations\n\n", kind="float"),
        "signature (value: 'float' = 0, unit: 'Unit' = None) -> None False")


HANDLERS = """\
import weakref


def on_save():
    return {n}


class Panel:
    def refresh(self):
        return {n}


PANEL = Panel()
REF = weakref.ref(on_save)
WEAK = weakref.WeakSet([on_save])
BY_NAME = weakref.WeakValueDictionary(save=on_save)
METHOD = weakref.WeakMethod(PANEL.refresh)
"""


def test_weak_references_to_the_modules_functions_are_to_the_live_ones(project):
    handlers = project.file("handlers.py", HANDLERS.format(n=1))
    project.file("main.py", LOOP.format(
        imports="import handlers as h",
        expr='"weak", h.REF() is h.on_save, h.on_save in h.WEAK, h.BY_NAME["save"] is h.on_save, '
             'h.REF()(), h.METHOD()()'))
    program = project.run("main.py")
    program.wait_for("weak True True True 1 1")
    # The save's run refers to its own functions: the program's references are to the live
    # ones, which later saves edit, as a fresh run's are to its module's.
    program.save_until(handlers, HANDLERS.format(n=2), "weak True True True 2 2")
    program.save_until(handlers, HANDLERS.format(n=3), "weak True True True 3 3")


ACCOUNTS = """\
def _balance(self):
    return 10


class Account:
    balance = property(_balance, doc="{doc}")

    @property
    def owner(self):
        \"\"\"The owner.\"\"\"
        return "ann"
"""


def test_the_documentation_given_to_a_property_follows_the_save(project):
    accounts = project.file("accounts.py", ACCOUNTS.format(doc="In euros."))
    project.file("main.py", LOOP.format(
        imports="import accounts",
        expr='"docs", accounts.Account.balance.__doc__, accounts.Account.owner.__doc__, '
             'accounts.Account().balance'))
    program = project.run("main.py")
    program.wait_for("docs In euros. The owner. 10")
    program.save_until(accounts, ACCOUNTS.format(doc="In cents."), "docs In cents. The owner. 10")
    # A save that fails leaves the documentation of the code that goes on running.
    accounts.write_text(ACCOUNTS.format(doc="In dollars.") + "1 / 0\n")
    program.wait_for_error("ZeroDivisionError")
    program.wait_for("docs In cents. The owner. 10", after=len(program.lines))
