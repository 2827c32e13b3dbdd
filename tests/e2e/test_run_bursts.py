"""Saves that belong together under `python3 -m tolvane run`: the files of one burst apply whole
or not at all, the program's threads never see half a reload, new code that ends the program or
never ends is handled like other failing code."""
import os
import textwrap
import time

import pytest
from live_loop import LOOP

CONFIG = """\
    import sys
    from tolvane.tolcore.config import BaseConfig
    class Config(BaseConfig):
        def before_rollback(self, path, actions):
            sys.stdout.write(f"rolled back {path.name}\\n")
            sys.stdout.flush()
    """

# Prints what the modules give whenever it changes; any exception ends the program. With
# `spinning`, a thread of its own also asks for it in a tight loop, always waiting for the
# interpreter while the engine holds it.
WATCHING = """\
    import os, sys, threading, time
    import {modules}
    def spin():
        try:
            while True:
                {expression}
        except Exception as e:
            sys.stdout.write(f"half a reload: {{e!r}}\\n")
            sys.stdout.flush()
            os._exit(1)
    if {spinning}:
        threading.Thread(target=spin, daemon=True).start()
    shown = None
    sys.stdout.write("ready\\n")
    sys.stdout.flush()
    while True:
        now = {expression}
        if now != shown:
            shown = now
            sys.stdout.write(f"now {{now}}\\n")
            sys.stdout.flush()
        time.sleep(0.02)
    """


def save_together(*files, gap=0.0):
    """Writes each (path, text) in place, one right after the other as "save all" does, or
    `gap` seconds apart."""
    for i, (path, text) in enumerate(files):
        if i and gap:
            time.sleep(gap)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))


def watching(project, modules, expression, env=None, spinning=False):
    project.file("tolvane_config.py", CONFIG)
    project.file("app.py", WATCHING.format(modules=modules, expression=expression,
                                           spinning=spinning))
    program = project.run("app.py", env=env)
    program.wait_for("ready")
    # The watcher starts right after the program: a first save proves it is watching.
    return program


def test_a_rename_saved_with_its_caller_leaves_both_files_at_their_old_code(project):
    project.file("a.py", "def old_name():\n    return 'a1'\n")
    project.file("b.py", "import a\ndef value():\n    return a.old_name()\n")
    program = watching(project, "a, b", "b.value()", spinning=True)
    program.save_until(project.root / "b.py",
                       "import a\ndef value():\n    return a.old_name() + '!'\n", "now a1!")
    time.sleep(1)       # past the grace period: the saves below do not join this one
    # In one merge pass either way round, and in two passes within the grace period.
    for order, gap in (("a first", 0), ("b first", 0), ("b first", 0.3)):
        files = [(project.root / "a.py", "def new_name():\n    return 'a2'\n"),
                 (project.root / "b.py", "import a\ndef value():\n    return a.new_name()\n")]
        errors_before = program.stderr.count("saved together")
        save_together(*(files if order == "a first" else files[::-1]), gap=gap)
        program.until(lambda: True if program.stderr.count("saved together") > errors_before
                      else None, "the burst's notice", 30)
        notice = program.stderr[program.stderr.rindex("These files were saved together"):]
        assert "a.py: Function deleted" in notice and "b.py:" in notice, program.describe()
        assert program.proc.poll() is None and program.lines[-1] == "now a1!", order
        time.sleep(1)       # the next saves are a burst of their own
    # Both files catch up once the rename is completed by keeping the old name too.
    program.save_until(project.root / "a.py",
                       "def new_name():\n    return 'a2'\nold_name = new_name\n", "now a2")
    assert "Traceback" not in program.stderr, program.describe()
    # The spinning thread waits a second for every time a reload let the interpreter go.
    assert "has been running" not in program.stderr, program.describe()



def test_saves_within_the_grace_period_stay_one_burst_however_late_the_engine_comes_to_them(
        project):
    # A long merge period, begun by the save of a file that no module comes from: b.py's call
    # of a renamed function comes in its first pass and applies; a.py's rename, saved 0.8 s
    # after b.py, comes in the next pass, whose pause the engine ends about two seconds after
    # its work on b.py. When the saves were made keeps them one burst: a.py's refused rename
    # takes b.py back to its old code with it, and the program runs on.
    project.file("a.py", "def old_name():\n    return 'a1'\n")
    project.file("b.py", "import a\ndef value():\n    return a.old_name()\n")
    project.file("app.py", LOOP.format(imports="import a, b", expr="b.value()"))
    program = project.run("app.py", env={"ZT_MERGEEVENTSPERIOD": "1.5",
                                         "ZT_EVENTSGRACEPERIOD": "1.2"})
    program.save_until(project.root / "b.py",
                       "import a\ndef value():\n    return a.old_name() + '!'\n", "a1!")
    time.sleep(2)       # past the grace period and the merge period
    save_together((project.root / "notes.py", "X = 1\n"),
                  (project.root / "b.py", "import a\ndef value():\n    return a.new_name()\n"),
                  gap=1.2)
    time.sleep(0.8)
    save_together((project.root / "a.py", "def new_name():\n    return 'a2'\n"))
    program.wait_for_error("a.py: Function deleted")
    notice = program.stderr[program.stderr.rindex("These files were saved together"):]
    assert "b.py: not applied without the others" in notice, program.describe()
    start = len(program.lines)
    program.wait_for("a1!", after=start, timeout=5)
    # Completing the rename by keeping the old name applies both.
    program.save_until(project.root / "a.py",
                       "def new_name():\n    return 'a2'\nold_name = new_name\n", "a2")


def refused_rename_with_its_caller(project, caller):
    """A program whose a.py's rename and b.py's caller of the new name (`caller`) were saved
    together and refused, after a save of c.py; every save after it is a burst of its own."""
    project.file("a.py", "def old_name():\n    return 'a1'\n")
    project.file("b.py", "import a\ndef value():\n    return a.old_name()\n")
    project.file("c.py", "def value():\n    return 'c1'\n")
    program = watching(project, "b, c", "(b.value(), c.value())")
    program.save_until(project.root / "c.py", "def value():\n    return 'c2'\n",
                       "now ('a1', 'c2')")
    time.sleep(1)       # past the grace period: each save below is a burst of its own
    save_together((project.root / "a.py", "def new_name():\n    return 'a2'\n"),
                  (project.root / "b.py", caller))
    program.wait_for_error("These files were saved together")
    time.sleep(1)
    return program


def test_a_held_caller_of_a_refused_rename_stays_held_through_the_saves_of_other_files(project):
    # The caller uses the name that only the refused change brings: it waits with that change,
    # also after the change's retry failed and left the catch-up, and applies with it.
    program = refused_rename_with_its_caller(
        project, "import a\ndef value():\n    return a.new_name()\n")
    for n in (3, 4):
        program.save_until(project.root / "c.py", f"def value():\n    return 'c{n}'\n",
                           f"now ('a1', 'c{n}')")
        time.sleep(1)
    assert "has no attribute 'new_name'" not in program.stderr, program.describe()
    assert program.proc.poll() is None, program.describe()
    program.save_until(project.root / "a.py",
                       "def new_name():\n    return 'a3'\nold_name = new_name\n",
                       "now ('a3', 'c4')")


@pytest.mark.parametrize("caller", [
    "import a\ndef value():\n    return a.new_name()\n",
    "from a import new_name\ndef value():\n    return new_name()\n",
], ids=["call", "from_import"])
def test_a_caller_saved_again_while_the_refused_change_it_needs_is_held_waits_with_it(
        project, caller):
    # A checkout, a stash pop or `perl -pi` over the tree writes the caller again after the
    # rename's retry failed: the caller is tried with the held rename, which refuses them both,
    # instead of running a name that the program's a.py lacks.
    program = refused_rename_with_its_caller(project, caller)
    # The caller's failure follows from the refused rename: it is not shown.
    assert "b.py: not applied without the others" in program.stderr, program.describe()
    program.save_until(project.root / "c.py", "def value():\n    return 'c3'\n",
                       "now ('a1', 'c3')")
    program.wait_for_error("An earlier change of a.py still cannot be applied")
    time.sleep(1)
    save_together((project.root / "b.py", caller))
    program.wait_for_error("These files depend on each other")
    time.sleep(1)
    notice = program.stderr[program.stderr.rindex("These files depend on each other"):]
    assert "b.py: not applied without the others" in notice, program.describe()
    assert "a.py: Function deleted: a.old_name" in notice, program.describe()
    assert program.proc.poll() is None and program.lines[-1] == "now ('a1', 'c3')", \
        program.describe()
    assert "Traceback" not in program.stderr, program.describe()
    program.save_until(project.root / "a.py",
                       "def new_name():\n    return 'a3'\nold_name = new_name\n",
                       "now ('a3', 'c3')")


def test_a_new_module_and_the_module_that_imports_it_apply(project):
    project.file("m.py", "def value():\n    return 'm1'\n")
    program = watching(project, "m", "m.value()", env={"ZT_FULLRELOADONDESYNC": "True"})
    program.save_until(project.root / "m.py", "def value():\n    return 'm2'\n", "now m2")
    save_together((project.root / "extra.py", "def value():\n    return 'extra'\n"),
                  (project.root / "m.py", "import extra\ndef value():\n    return extra.value()\n"))
    program.wait_for("now extra")
    # No paired change: the program was not restarted and nothing was refused.
    assert program.lines.count("ready") == 1, program.describe()
    assert "cannot" not in program.stderr and "Multiple files" not in program.stderr


def test_a_new_function_saved_with_the_module_that_imports_it_applies_quietly(project):
    # Whichever file the merge pass takes first, the importer's `from a import ...` of the new
    # name is applied with a.py, and its failure before that is not shown.
    project.file("a.py", "def first():\n    return 1\n")
    project.file("b.py", "from a import first\ndef value():\n    return first()\n")
    program = watching(project, "b", "b.value()")
    program.save_until(project.root / "b.py",
                       "from a import first\ndef value():\n    return first() * 10\n", "now 10")
    a_text = "def first():\n    return 1\n"
    for names, total, order in ((["second"], 12, "a first"), (["second", "third"], 14, "b first")):
        time.sleep(1)       # past the grace period: a burst of its own
        a_text += f"def {names[-1]}():\n    return 2\n"
        imported = ", ".join(["first"] + names)
        summed = " + ".join(["first() * 10"] + [f"{name}()" for name in names])
        files = [(project.root / "a.py", a_text),
                 (project.root / "b.py",
                  f"from a import {imported}\ndef value():\n    return {summed}\n")]
        save_together(*(files if order == "a first" else files[::-1]))
        program.wait_for(f"now {total}")
    time.sleep(0.5)
    assert "Traceback" not in program.stderr and "saved together" not in program.stderr, \
        program.describe()


def write_file(path, text):
    """A file written in place, or a new one as an editor saves it: written to a temporary file
    renamed into place."""
    if path.exists():
        path.write_text(text)
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name("." + path.name + ".tmp")
    temporary.write_text(text)
    os.replace(temporary, path)


@pytest.mark.parametrize("imported, used, first, later, shown", [
    # A module that does not exist yet, written a moment later; an unrelated file created
    # meanwhile tries nothing.
    ("import extra", "extra.value()", [],
     [("unrelated.py", "X = 1\n", None),
      ("extra.py", "def value():\n    return 'extra'\n", "now extra")], "ModuleNotFoundError"),
    # A new file of the same burst that does not compile, fixed later.
    ("import extra", "extra.value()", [("extra.py", "def value(:\n    return 1\n")],
     [("extra.py", "def value():\n    return 'fixed'\n", "now fixed")], "SyntaxError"),
    # A package: a folder without `__init__.py` is no such module yet (a namespace package,
    # which has no name `value`), its `__init__.py` is.
    ("from tools import value as tool", "tool()", [],
     [("tools/impl.py", "def value():\n    return 'tool'\n", None),
      ("tools/__init__.py", "from .impl import value\n", "now tool")], "ModuleNotFoundError"),
    # A submodule that a from-import of its package does not find yet.
    ("from tools import extra", "extra.value()", [("tools/__init__.py", "")],
     [("tools/other.py", "X = 1\n", None),
      ("tools/extra.py", "def value():\n    return 'sub'\n", "now sub")], "ImportError"),
])
def test_a_save_that_failed_at_an_import_applies_once_the_imported_file_comes(
        project, imported, used, first, later, shown):
    project.file("m.py", "def value():\n    return 'm1'\n")
    program = watching(project, "m", "m.value()")
    program.save_until(project.root / "m.py", "def value():\n    return 'm2'\n", "now m2")
    time.sleep(1)       # past the grace period: a burst of its own
    for name, _ in first:
        (project.root / name).parent.mkdir(parents=True, exist_ok=True)
    save_together(*[(project.root / name, text) for name, text in first],
                  (project.root / "m.py", f"{imported}\ndef value():\n    return {used}\n"))
    program.wait_for("rolled back m.py")
    for name, text, wanted in later:
        time.sleep(1)       # past the grace period: no pairing with the save of m.py
        start = len(program.lines)
        write_file(project.root / name, text)
        if wanted:
            program.wait_for(wanted, after=start)
        else:
            time.sleep(1)
            assert program.lines[start:] == [], program.describe()
    # Its failure was shown once, when it happened.
    assert program.stderr.count(shown) == 1, program.describe()
    assert program.stderr.count("Traceback") == 1, program.describe()


def test_a_thread_calling_through_a_large_module_never_sees_half_a_reload(project):
    def big(version):
        functions = "".join(f"def f{i}():\n    return {i + version}\n\n" for i in range(2000))
        if version == 0:
            return functions + "def helper(a):\n    return a\n\ndef caller():\n    return helper(1)\n"
        return functions + ("def helper(a, b):\n    return a + b\n\n"
                            "def caller():\n    return helper(1, 2)\n")
    project.file("tolvane_config.py", CONFIG)
    project.file("app.py", """\
        import sys, threading, time
        import big
        def spin():
            while True:
                try:
                    big.caller()
                except Exception as e:
                    sys.stdout.write(f"half a reload: {e!r}\\n")
                    sys.stdout.flush()
                    return
        threading.Thread(target=spin, daemon=True).start()
        sys.stdout.write("ready\\n")
        sys.stdout.flush()
        shown = None
        while True:
            if big.caller() != shown:
                shown = big.caller()
                sys.stdout.write(f"caller {shown}\\n")
                sys.stdout.flush()
            time.sleep(0.02)
        """)
    for run in range(3):
        project.file("big.py", big(0))
        program = project.run("app.py")
        try:
            program.wait_for("caller 1")
            program.save_until(project.root / "big.py", big(1), "caller 3")
            time.sleep(0.2)
            assert not any(line.startswith("half") for line in program.lines), program.describe()
        finally:
            program.stop()



def test_a_merge_pass_longer_than_the_switch_interval_keeps_the_threads_off_whole(project):
    # b.py, saved last, applies first in its merge pass; a.py's rename, saved first, is refused
    # last and takes b.py back with it. Between them the pass applies sixteen large modules,
    # seconds in all and a fraction of one each: the spinning thread never sees b.py's call
    # of the name that a.py's refused change brings.
    def large(version):
        return "".join(f"def f{i}():\n    return {i + version}\n\n" for i in range(3000))
    project.file("a.py", "def old_name():\n    return 'a1'\n")
    project.file("b.py", "import a\ndef value():\n    return a.old_name()\n")
    names = [f"large{i}" for i in range(16)]
    for name in names:
        project.file(f"{name}.py", large(0))
    program = watching(project, ", ".join(["a", "b"] + names), "b.value()", spinning=True)
    program.save_until(project.root / "b.py",
                       "import a\ndef value():\n    return a.old_name() + '!'\n", "now a1!")
    time.sleep(1)       # past the grace period: the saves below are a burst of their own
    save_together((project.root / "a.py", "def new_name():\n    return 'a2'\n"),
                  *[(project.root / f"{name}.py", large(1)) for name in names],
                  (project.root / "b.py", "import a\ndef value():\n    return a.new_name()\n"))
    program.wait_for_error("These files were saved together")
    time.sleep(0.5)
    assert not any(line.startswith("half") for line in program.lines), program.describe()
    assert program.proc.poll() is None and program.lines[-1] == "now a1!", program.describe()


@pytest.mark.parametrize("ending, shown", [("raise SystemExit(4)", "SystemExit: 4"),
                                           ("raise KeyboardInterrupt", "KeyboardInterrupt"),
                                           ("import sys; sys.exit()", "SystemExit")])
def test_new_code_that_ends_the_program_is_rolled_back(project, ending, shown):
    project.file("m.py", "def value():\n    return 'm1'\n")
    program = watching(project, "m", "m.value()")
    program.save_until(project.root / "m.py", "def value():\n    return 'm2'\n", "now m2")
    save_together((project.root / "m.py", f"def value():\n    return 'm3'\n{ending}\n"))
    program.wait_for("rolled back m.py")
    program.wait_for_error(shown)           # its traceback, as for any failing new code
    # The program keeps its old code, and later saves still apply.
    program.save_until(project.root / "m.py", "def value():\n    return 'm4'\n", "now m4")
    assert "now m3" not in program.lines and program.proc.poll() is None, program.describe()


def test_new_code_that_never_ends_is_reported_and_a_fixed_save_applies(project):
    project.file("m.py", "def value():\n    return 'm1'\n")
    project.file("other.py", "def value():\n    return 'o1'\n")
    program = watching(project, "m, other", "(m.value(), other.value())")
    program.save_until(project.root / "m.py", "def value():\n    return 'm2'\n",
                       "now ('m2', 'o1')")
    save_together((project.root / "m.py", "def value():\n    return 'm3'\nwhile True:\n    pass\n"))
    program.wait_for_error("has been running for 5 seconds", timeout=30)
    assert "m.py" in program.stderr[program.stderr.index("has been running"):].split("\n")[0]
    # A save of another file waits for the run; a new save of the running file stops it and
    # applies, and then the other file applies too.
    save_together((project.root / "other.py", "def value():\n    return 'o2'\n"))
    time.sleep(1)
    assert program.lines[-1] == "now ('m2', 'o1')", program.describe()
    save_together((project.root / "m.py", "def value():\n    return 'm4'\n"))
    program.wait_for("now ('m4', 'o2')")
    assert "stopped by a newer save" in program.stderr
    assert program.stderr.count("has been running for 5 seconds") == 1
    assert not any("m3" in line for line in program.lines), program.describe()


@pytest.mark.parametrize("collector", ["gc.enable()", "gc.disable()"])
def test_a_reload_leaves_the_collector_and_the_switch_interval_as_the_program_set_them(
        project, collector):
    project.file("m.py", "def value():\n    return 'm1'\n")
    project.file("tolvane_config.py", CONFIG)
    project.file("app.py", f"""\
        import gc, sys, time
        import m
        {collector}
        sys.setswitchinterval(0.015625)
        shown = None
        while True:
            now = (m.value(), gc.isenabled(), sys.getswitchinterval())
            if now != shown:
                shown = now
                sys.stdout.write(f"now {{now}}\\n")
                sys.stdout.flush()
            time.sleep(0.02)
        """)
    program = project.run("app.py")
    enabled = collector == "gc.enable()"
    program.wait_for(f"now ('m1', {enabled}, 0.015625)")
    program.save_until(project.root / "m.py", "def value():\n    return 'm2'\n",
                       f"now ('m2', {enabled}, 0.015625)")
    # Rolled back as well.
    save_together((project.root / "m.py", "def value():\n    return 'm3'\nraise ValueError\n"))
    program.wait_for("rolled back m.py")
    program.save_until(project.root / "m.py", "def value():\n    return 'm4'\n",
                       f"now ('m4', {enabled}, 0.015625)")
    assert not any("m3" in line for line in program.lines), program.describe()


def test_a_failure_in_a_burst_shows_its_traceback_once(project):
    # fmt.py uses the TAG of util.py, which core.py uses too: each save reruns fmt.py's top level.
    project.file("util.py", "TAG = 't1'\n")
    project.file("core.py", "from util import TAG\ndef value():\n    return 'c ' + TAG\n")
    project.file("fmt.py", "from util import TAG\ndef value():\n    return 'f ' + TAG\n")
    program = watching(project, "util, core, fmt", "(util.TAG, core.value(), fmt.value())")
    program.wait_for("now ('t1', 'c t1', 'f t1')")
    save_together((project.root / "util.py", "TAG = 't2'\n"),
                  (project.root / "core.py",
                   "from util import TAG\ndef value():\n    return 'c2 ' + TAG\n"),
                  (project.root / "fmt.py",
                   "from util import TAG\nX = 1 / 0\ndef value():\n    return 'f ' + TAG\n"))
    program.until(lambda: True if "saved together" in program.stderr else None,
                  "the burst's notice", 30)
    assert program.stderr.count("ZeroDivisionError: division by zero") == 1, program.describe()
    # Fixing fmt.py alone brings the held files up to date in the order they import each other.
    save_together((project.root / "fmt.py",
                   "from util import TAG\nX = 1 / 2\ndef value():\n    return 'f ' + TAG\n"))
    program.wait_for("now ('t2', 'c2 t2', 'f t2')")


def test_a_held_file_follows_the_file_it_imports_from_with_its_running_code(project):
    # a.py's rename cannot apply, so a.py is held; saving b.py, which a.py imports X from,
    # applies at every save, and a.py's X follows it from the code a.py runs (its held change
    # neither applies with it nor fails it) until a.py is saved again.
    project.file("b.py", "X = 1\n")
    project.file("a.py", "from b import X\ndef value():\n    return 'a1'\n")
    program = watching(project, "a, b", "(b.X, a.X, a.value())")
    program.wait_for("now (1, 1, 'a1')")
    (project.root / "a.py").write_text("from b import X\ndef renamed():\n    return 'a1'\n")
    program.wait_for_error("Function deleted: a.value")
    for x in (2, 3):
        program.save_until(project.root / "b.py", f"X = {x}\n", f"now ({x}, {x}, 'a1')")
    assert "depend on each other" not in program.stderr, program.describe()
    program.save_until(project.root / "a.py", "from b import X\ndef value():\n    return 'a2'\n",
                       "now (3, 3, 'a2')")
    program.save_until(project.root / "b.py", "X = 4\n", "now (4, 4, 'a2')")


def test_the_actions_of_a_burst_that_is_rolled_back_are_not_listed(project):
    # With the listing of each reload's actions on: the files of a burst that one of them
    # refuses are listed only once they apply. Saved through renames, as a checkout writes
    # them, they come in one merge pass.
    for name in ("a", "b", "c"):
        project.file(f"{name}.py", f"def value():\n    return '{name}1'\n")
    program = watching(project, "a, b, c", "(a.value(), b.value(), c.value())",
                       env={"ZT_VERBOSE": "True"})
    program.wait_for("now ('a1', 'b1', 'c1')")
    for name, text in [("b", "def value(:\n")] + [
            (name, f"def value():\n    return '{name}2'\n") for name in ("a", "c")]:
        (project.root / f"{name}.tmp").write_text(text)
        os.replace(project.root / f"{name}.tmp", project.root / f"{name}.py")
    program.until(lambda: True if "saved together" in program.stderr else None,
                  "the burst's notice", 30)
    time.sleep(0.5)
    assert "Update Function" not in program.stderr, program.describe()
    program.save_until(project.root / "b.py", "def value():\n    return 'b2'\n",
                       "now ('a2', 'b2', 'c2')")
    program.wait_for_error("Update Function: c.value")
    assert all(f"Update Function: {name}.value" in program.stderr for name in "abc")


def test_a_deletion_paired_with_a_save_leaves_no_burst_open(project):
    # old.py, deleted right after a.py's save, is paired with it; b.py, saved well after the
    # grace period with a change that cannot be applied, is a burst of its own: its notice names
    # only b.py, and a.py keeps its new code.
    project.file("a.py", "def value():\n    return 'a1'\n")
    project.file("b.py", "def value():\n    return 'b1'\ndef extra():\n    return 0\n")
    project.file("old.py", "X = 1\n")
    program = watching(project, "a, b, old", "(a.value(), b.value())")
    program.wait_for("now ('a1', 'b1')")
    program.save_until(project.root / "a.py", "def value():\n    return 'a2'\n",
                       "now ('a2', 'b1')")
    (project.root / "old.py").unlink()
    program.wait_for_error("File Deleted: old.py")
    time.sleep(1)       # past the grace period
    save_together((project.root / "b.py", "def value():\n    return 'b2'\n"))
    program.wait_for_error("Function deleted: b.extra")
    time.sleep(0.5)
    assert "saved together" not in program.stderr, program.describe()
    assert program.lines[-1] == "now ('a2', 'b1')", program.describe()


def test_a_burst_over_several_merge_passes_shows_its_failure_once(project):
    # Each file its own merge pass, all within the grace period: the half-typed b.py rolls the
    # burst back, and c.py saved after it fails with the held b.py again, which is not shown
    # again. Completing b.py later applies every file of the burst. The grace period is long:
    # a loaded machine stretches the gaps that this test sleeps between the saves.
    for name in "abc":
        project.file(f"{name}.py", f"def value():\n    return '{name}1'\n")
    program = watching(project, "a, b, c", "(a.value(), b.value(), c.value())",
                       env={"ZT_MERGEEVENTSPERIOD": "0.05", "ZT_EVENTSGRACEPERIOD": "3"})
    program.save_until(project.root / "a.py", "def value():\n    return 'a2'\n",
                       "now ('a2', 'b1', 'c1')")
    time.sleep(3.5)     # past the grace period: the saves below are a burst of their own
    start = len(program.lines)
    save_together(*[(project.root / f"{name}.py", f"def value():\n    return '{name}3'\n")
                    for name in "abc"],
                  (project.root / "b.py", "def value(:\n"),
                  (project.root / "c.py", "def value():\n    return 'c4'\n"), gap=0.15)
    program.wait_for("now ('a2', 'b1', 'c1')", after=start + 1)
    time.sleep(3.5)     # c.py's save, and past the grace period: b.py's save below comes later
    assert program.stderr.count("saved together") == 1, program.describe()
    assert program.stderr.count("SyntaxError: invalid syntax") == 1, program.describe()
    shown = [line for line in program.lines if line.startswith("now")]
    assert shown[-1] == "now ('a2', 'b1', 'c1')", program.describe()
    program.save_until(project.root / "b.py", "def value():\n    return 'b5'\n",
                       "now ('a3', 'b5', 'c4')")


@pytest.mark.parametrize("broken, later, shown, tracebacks", [
    # Half typed: the retry with the later save fails as the save did, and only the notice
    # names b.py again.
    ("def value(:\n", ("a.py", "def value():\n    return 'a3'\n"),
     {"SyntaxError: invalid syntax": 1}, 0),
    # The retry fails otherwise, on what the later save changed: that failure is new, and shown.
    ("import util\nX = 10 // util.DIV\ndef value():\n    return 'b3'\n", ("util.py", "DIV = 'x'\n"),
     {"ZeroDivisionError: integer division or modulo by zero": 1,
      "TypeError: unsupported operand type(s) for //: 'int' and 'str'": 1}, 2),
])
def test_a_held_file_tried_again_with_a_later_save_shows_each_failure_once(
        project, broken, later, shown, tracebacks):
    project.file("util.py", "DIV = 0\n")
    project.file("a.py", "def value():\n    return 'a1'\n")
    project.file("b.py", "import util\ndef value():\n    return 'b1'\n")
    program = watching(project, "a, b, util", "(a.value(), b.value())")
    program.save_until(project.root / "a.py", "def value():\n    return 'a2'\n",
                       "now ('a2', 'b1')")
    time.sleep(1)       # past the grace period: each save below is a burst of its own
    save_together((project.root / "b.py", broken))
    program.wait_for("rolled back b.py")
    time.sleep(1)
    name, text = later
    save_together((project.root / name, text))
    program.wait_for_error("An earlier change of b.py still cannot be applied")
    time.sleep(1)
    for error, count in shown.items():
        assert program.stderr.count(error) == count, program.describe()
    assert program.stderr.count("Traceback") == tracebacks, program.describe()
    now = [line for line in program.lines if line.startswith("now")]
    assert now[-1] == ("now ('a3', 'b1')" if name == "a.py" else "now ('a2', 'b1')")
    program.save_until(project.root / "b.py", "def value():\n    return 'b4'\n",
                       "now ('a3', 'b4')" if name == "a.py" else "now ('a2', 'b4')")
