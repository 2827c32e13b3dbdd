"""Registries of the standard library that a module fills at its top level, edited while the
program runs: after a save, the program holds what a fresh python3 run of the saved files
holds, nothing twice, and keeps what it set itself since its start."""

from live_loop import LOOP, replace_until


I18N = """\
import builtins


def translate(word):
    return word + "{mark}"


def shout(word):
    return word.upper()


def helper():
    return {helper}


{writes}
"""
WRITES = 'builtins.tr = translate\nbuiltins.MODE = "start"'


def test_built_in_names_that_a_save_writes_take_the_saved_values(project):
    def i18n(mark="?", helper=1, writes=WRITES):
        return I18N.format(mark=mark, helper=helper, writes=writes)

    module = project.file("i18n.py", i18n())
    project.file("user.py", "def greet():\n    return tr('hi')\n")
    project.file("main.py", LOOP.format(
        imports="import builtins, i18n, user\nbuiltins.MODE = 'program'",
        expr='"names", tr("a"), user.greet(), MODE, getattr(builtins, "LANG", None)'))
    program = project.run("main.py")
    program.wait_for("names a? hi? program None")
    # A save that leaves the writes as they were keeps what the program wrote since (its own
    # MODE), and the edited function answers through the built-in name.
    program.save_until(module, i18n(mark="!", helper=2), "names a! hi! program None")
    # A write that the save edits or adds takes the saved value, as the live module binds it:
    # the run's own function, once the run had ended, was put back by the program's.
    shouted = WRITES.replace("= translate", "= shout") + '\nbuiltins.LANG = "fr"'
    program.save_until(module, i18n(mark="!", helper=2, writes=shouted), "names A HI program fr")
    replace_until(program, module, i18n(mark="!", writes=shouted.replace('"start"', '"again"')),
                  "names A HI again fr")
    # The function written under the name is the live one, which later saves edit.
    again = shouted.replace('"start"', '"again"').replace("= shout", "= translate")
    program.save_until(module, i18n(mark="!", writes=again), "names a! hi! again fr")
    program.save_until(module, i18n(mark="?", writes=again), "names a? hi? again fr")
    assert "Traceback" not in program.stderr, program.describe()


ALIASES = """\
import sys, types

LEVEL = {level}


class Settings:
    def __init__(self, level):
        self.level = level

    def show(self):
        return f"{mark}{{self.level}}"


sys.modules["cfg"] = Settings(LEVEL)
CONF = Settings(LEVEL * 10)
sys.modules["conf"] = CONF
EXTRA = types.ModuleType("extra")
EXTRA.count = 0
sys.modules["extra"] = EXTRA
"""


def test_objects_a_module_enters_in_sys_modules_keep_what_the_program_did_with_them(project):
    def aliases(level=1, mark="level"):
        return ALIASES.format(level=level, mark=mark)

    module = project.file("settings.py", aliases())
    project.file("main.py", LOOP.format(
        imports="import settings, cfg, extra\n"
                "if __name__ == '__main__':\n    cfg.level = 7\n    extra.count += 3\n"
                "def look():\n    import cfg, conf, extra\n    return cfg, conf, extra",
        expr='"aliases", look()[0].show(), look()[0] is cfg, look()[1].show(), '
             'look()[1] is settings.CONF, look()[2].count, look()[2] is settings.EXTRA is extra'))
    program = project.run("main.py")
    program.wait_for("aliases level7 True level10 True 3 True")
    # The save's run entered objects of its own under those names: an import found them, without
    # what the program had set (level 1, count 0). The program keeps its objects, whose class
    # takes the edit.
    program.save_until(module, aliases(mark="Level"), "aliases Level7 True Level10 True 3 True")
    # An object that the module binds and that the save computes anew is the entry, as in a
    # fresh run.
    replace_until(program, module, aliases(level=2, mark="Level"),
                  "aliases Level7 True Level20 True 3 True")


CONTEXT = """\
import contextvars

REQUEST = contextvars.ContextVar("request", default="none")
OTHER = contextvars.ContextVar("other", default=0)
REQUEST.set("{request}")


def helper():
    return {helper}
"""


def test_a_context_variable_that_a_save_makes_anew_holds_the_value_the_saved_text_sets(project):
    module = project.file("ctx.py", CONTEXT.format(request="first", helper=1))
    project.file("main.py", LOOP.format(
        imports="import ctx\nctx.OTHER.set(9)",
        expr='"context", ctx.REQUEST.get(), ctx.OTHER.get()'))
    program = project.run("main.py")
    program.wait_for("context first 9")
    # The edited `set` makes the variable anew: the run set it in its copy of the main thread's
    # context, where the program read the default; the variable that the program set keeps its
    # value.
    program.save_until(module, CONTEXT.format(request="second", helper=1), "context second 9")
    start = program.save_until(module, CONTEXT.format(request="second", helper=2),
                               "context second 9")
    replace_until(program, module, CONTEXT.format(request="third", helper=2), "context third 9")
    assert "context none 9" not in program.lines[start:], program.describe()


EXTENSIONS = """\
import copyreg


class Point:
    def __init__(self, x):
        self.x = x


def helper():
    return {helper}


copyreg.add_extension("points", "Point", {code})
"""


def test_a_pickle_extension_code_that_a_save_edits_replaces_the_programs(project):
    module = project.file("points.py", EXTENSIONS.format(code=240, helper=1))
    project.file("main.py", LOOP.format(
        imports="import copyreg, pickle, points",
        expr='"codes", sorted(c for k, c in copyreg._extension_registry.items() '
             'if k[0] == "points"), pickle.loads(pickle.dumps(points.Point(3), 2)).x'))
    program = project.run("main.py")
    program.wait_for("codes [240] 3")
    # copyreg refuses the name under another code: the save's run failed at that statement, and
    # every later save of the file with it.
    program.save_until(module, EXTENSIONS.format(code=241, helper=1), "codes [241] 3")
    replace_until(program, module, EXTENSIONS.format(code=241, helper=2), "codes [241] 3")
    program.save_until(module, EXTENSIONS.format(code=240, helper=2), "codes [240] 3")
    assert "Traceback" not in program.stderr, program.describe()


DOTTED = """\
import plug.reg

VERSION = 1


def on_event():
    return "on"


plug.reg.add(on_event)
"""


def test_a_registration_in_a_submodule_reached_through_its_package_is_held_once(project):
    # `import plug.reg` binds the package alone: the registry of its submodule, which the
    # module's `plug.reg.add(on_event)` fills, held one more of the run's functions at each save.
    project.file("plug/__init__.py", "")
    project.file("plug/reg.py", "HOOKS = []\n\n\ndef add(hook):\n    HOOKS.append(hook)\n")
    module = project.file("dotted.py", DOTTED)
    project.file("main.py", LOOP.format(
        imports="import dotted, plug.reg",
        expr='"hooks", dotted.VERSION, [h is dotted.on_event for h in plug.reg.HOOKS]'))
    program = project.run("main.py")
    program.wait_for("hooks 1 [True]")
    program.save_until(module, DOTTED.replace("VERSION = 1", "VERSION = 2"),
                       lambda line: line.startswith("hooks 2"))
    start = replace_until(program, module, DOTTED.replace("VERSION = 1", "VERSION = 3"),
                          lambda line: line.startswith("hooks 3"))
    later = program.wait_for("hooks 3 [True]", after=start + 3)
    assert set(program.lines[start:later + 1]) == {"hooks 3 [True]"}, program.describe()
