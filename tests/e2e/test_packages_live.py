"""Packages edited while the program runs: re-exports, lazy names of a module's `__getattr__`,
star imports; what the program prints after a save is what python3 prints for the saved
files."""

from live_loop import LOOP

LAZY = """\
import importlib

__all__ = ["heavy", "plain"]
plain = "p"
_LAZY = {{"heavy": "._heavy"}}


def __getattr__(name):
    if name in _LAZY:
        return importlib.import_module(_LAZY[name], __name__).VALUE{call}
    raise AttributeError(name)
{more}"""


def test_names_a_module_getattr_gives_follow_its_edits_in_the_modules_that_import_them(project):
    package = project.file("lzp/__init__.py", LAZY.format(call="", more=""))
    project.file("lzp/_heavy.py", "VALUE = 'heavy'\n")
    project.file("by_name.py", "from lzp import heavy\nCOPY = heavy + '!'\n")
    project.file("by_star.py", "from lzp import *\n")
    project.file("by_module.py", "import lzp\nCOPY = lzp.heavy + '?'\n")
    project.file("front/__init__.py", "from lzp import heavy\n")
    project.file("main.py", LOOP.format(
        imports="import by_name, by_star, by_module\nfrom front import heavy as again",
        expr='"lazy", by_name.heavy, by_name.COPY, by_star.heavy, by_star.plain, by_module.COPY, '
             'again'))
    program = project.run("main.py")
    program.wait_for("lazy heavy heavy! heavy p heavy? heavy")
    # The import statements and the read through the module called the function as their
    # modules ran: a fresh run of the saved files gives them what its new code returns, to the
    # names bound by name and by star, to the values made from them, and to a name imported in
    # turn from a package that re-exports it.
    program.save_until(package, LAZY.format(call=".upper()", more=""),
                       "lazy HEAVY HEAVY! HEAVY p HEAVY? HEAVY")
    # A name that the package then defines itself is what a fresh run imports from it.
    program.save_until(package, LAZY.format(call=".upper()", more="\nheavy = 'own'\n"),
                       "lazy own own! own p own? own")

ONLY_LAZY = """\
__all__ = {names}


def __getattr__(name):
    if name in ("alpha", "beta"):
        return name.upper() + "{mark}"
    raise AttributeError(name)
"""


def test_a_star_import_of_only_lazy_names_follows_the_export_list_and_the_getattr(project):
    lazy = project.file("lz.py", ONLY_LAZY.format(names='["alpha"]', mark="1"))
    project.file("star.py", "from lz import *\n")
    project.file("main.py", LOOP.format(
        imports="import star",
        expr='"star", *(vars(star).get(n, "-") for n in ("alpha", "beta"))'))
    program = project.run("main.py")
    program.wait_for("star ALPHA1 -")
    # The module's text binds none of the names it exports, and the star import still took them
    # from it: a name added to `__all__`, and an edit of the function that gives them, reach it.
    program.save_until(lazy, ONLY_LAZY.format(names='["alpha", "beta"]', mark="1"),
                       "star ALPHA1 BETA1")
    program.save_until(lazy, ONLY_LAZY.format(names='["alpha", "beta"]', mark="2"),
                       "star ALPHA2 BETA2")


ALIASED = """\
import warnings

SEP = "{sep}"


def __getattr__(name):
    if name == "DELIM":
        warnings.warn("DELIM is deprecated, use SEP", DeprecationWarning, stacklevel=2)
        return SEP
    raise AttributeError(name)
"""


def test_a_deprecated_alias_that_a_module_getattr_gives_follows_the_name_it_returns(project):
    core = project.file("core.py", ALIASED.format(sep=","))
    project.file("by_name.py", "from core import DELIM\n")
    project.file("by_module.py", "import core\nJOINED = core.DELIM.join('ab')\n")
    project.file("main.py", LOOP.format(
        imports="import warnings\nwarnings.simplefilter('ignore')\nimport by_name, by_module",
        expr='"alias", by_name.DELIM, by_module.JOINED'))
    program = project.run("main.py")
    program.wait_for("alias , a,b")
    # The function's code is the same: the variable it returns changed, and a fresh run's
    # imports get the new value from it.
    program.save_until(core, ALIASED.format(sep=";"), "alias ; a;b")
