"""Object lifetimes in a program edited while it runs: finalizers that a module's top level
registers (`weakref.finalize`), the objects they watch and the functions they call give, after
saves, what python3 gives for the saved files, once each."""
import os

RESOURCES = """\
import weakref


class Conn:
    def __init__(self, name):
        self.name = name


def closer(name):
    print("fin {version}", name, flush=True)


def label():
    return "{label}"


POOL = Conn("pool")
F = weakref.finalize(POOL, closer, "{argument}")
weakref.finalize(POOL, closer, "spare")
{tail}"""


def resources(version=1, label="one", argument="pool", tail=""):
    return RESOURCES.format(version=version, label=label, argument=argument, tail=tail)


# `F = weakref.finalize(POOL, closer, ...)` runs again at a save that edits `closer`: the run's
# finalizer watches the live `POOL` and calls the live `closer`, and it stands for the one the
# program registered before, so each finalizer runs once at the exit, with the saved code and
# arguments; a save that fails leaves none of its own.
def test_finalizers_of_the_top_level_run_once_at_the_exit_with_their_saved_code(project):
    module = project.file("res.py", resources())
    project.file("main.py", """
        import os, time, weakref
        import res
        while not os.path.exists("halt"):
            print(res.label(), len(weakref.finalize._registry), res.F.alive,
                  res.F.peek()[0] is res.POOL, res.F.peek()[1] is res.closer, flush=True)
            time.sleep(0.05)
        """)
    program = project.run("main.py")
    program.wait_for("one 2 True True True")
    program.save_until(module, resources(version=2, label="two"), "two 2 True True True")
    program.save_until(module, resources(version=2, label="three", argument="pool2"),
                       "three 2 True True True")
    at = len(program.lines)
    failing = resources(version=3, label="four", argument="pool2", tail="raise RuntimeError\n")
    program.save_until(module, failing, "three 2 True True True")
    program.wait_for_error("RuntimeError")
    program.save_until(module, resources(version=2, label="five", argument="pool2"),
                       "five 2 True True True")
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    assert not [line for line in program.lines[at:] if line.startswith("fin")][:-2]
    # The last registered runs first, as under python3.
    assert program.lines[-2:] == ["fin 2 spare", "fin 2 pool2"], program.describe()


CONNECTIONS = """\
class Conn:
    def __init__(self, name):
        self.name = name

    def __del__(self):
        print("closing {version}", self.name, flush=True)


def label():
    return "{label}"


POOL = Conn("pool")
SPARES = [Conn("a"), Conn("b")]
"""


# Each save's run makes its own `POOL` and `SPARES` again, which the program never holds (it
# keeps its own): they go with the run without closing anything, as a fresh run never made
# them, while the program's instances close with the saved `__del__`.
def test_the_instances_that_a_saves_run_makes_again_go_without_their_del(project):
    module = project.file("conns.py", CONNECTIONS.format(version=1, label="v0"))
    project.file("main.py", """
        import gc, os, time
        import conns
        while not os.path.exists("halt"):
            if os.path.exists("drop"):
                os.remove("drop")
                c = conns.Conn("tmp")
                del c
                gc.collect()
                print("dropped", flush=True)
            print(conns.label(), conns.POOL.name, len(conns.SPARES), flush=True)
            time.sleep(0.05)
        """)
    program = project.run("main.py")
    program.wait_for("v0 pool 2")
    for n in range(1, 5):
        program.save_until(module, CONNECTIONS.format(version=2, label=f"v{n}"), f"v{n} pool 2")
    (project.root / "drop").write_text("")
    program.wait_for("dropped")
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    closed = [line for line in program.lines if line.startswith("closing")]
    assert closed == ["closing 2 tmp"], program.describe()


JOBS = """\
import functools
import weakref


def tagged(fn):
    @functools.wraps(fn)
    def wrapper(*args):
        return "tagged " + fn(*args)
    return wrapper


class Job:
    {decorator}
    def run(self):
        return "{result}"


JOB = Job()
WM = weakref.WeakMethod(JOB.run)
"""


# A method that a save decorates anew is another function: the WeakMethods of the instance's
# method (one of the module's own, one of the main file's) give the decorated one, as the ones
# a fresh run makes, and follow the later edits of its body.
def test_weak_methods_follow_a_method_that_a_save_decorates_anew(project):
    module = project.file("jobs.py", JOBS.format(decorator="", result="r1"))
    project.file("main.py", """
        import time, weakref
        import jobs
        wm = weakref.WeakMethod(jobs.JOB.run)
        while True:
            print(wm()(), jobs.WM()(), jobs.JOB.run(), flush=True)
            time.sleep(0.05)
        """)
    program = project.run("main.py")
    program.wait_for("r1 r1 r1")
    program.save_until(module, JOBS.format(decorator="@tagged", result="r1"),
                       "tagged r1 tagged r1 tagged r1")
    program.save_until(module, JOBS.format(decorator="@tagged", result="r2"),
                       "tagged r2 tagged r2 tagged r2")


WORKDIRS = """\
import os
import shutil
import weakref


def cleanup(path):
    print("cleanup", path, flush=True)
    shutil.rmtree(path, ignore_errors=True)


class Workdir:
    def __init__(self, path):
        self.path = path
        os.makedirs(path, exist_ok=True)
        self._fin = weakref.finalize(self, cleanup, path)


def label():
    return "{label}"


WORK = Workdir("work")
"""


# A finalizer that an instance registers for itself: the instance that each save's run makes
# again registers one more for the program's folder, which must neither remove it when that
# instance goes nor run a second time at the exit.
def test_a_finalizer_of_an_instance_made_again_by_a_save_leaves_the_programs_folder(project):
    module = project.file("store.py", WORKDIRS.format(label="v0"))
    project.file("main.py", """
        import os, time, weakref
        import store
        while not os.path.exists("halt"):
            print(store.label(), os.path.isdir("work"), len(weakref.finalize._registry),
                  flush=True)
            time.sleep(0.05)
        """)
    program = project.run("main.py")
    program.wait_for("v0 True 1")
    for n in range(1, 4):
        program.save_until(module, WORKDIRS.format(label=f"v{n}"), f"v{n} True 1")
    at = program.wait_for("v3 True 1")
    program.wait_for("v3 True 1", after=at + 5)
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    assert [line for line in program.lines if "True" not in line] == ["cleanup work"]


SCRATCH = """\
import tempfile
import threading
import weakref

TMP = tempfile.TemporaryDirectory(dir="tmps")
EVENT = threading.Event()
weakref.finalize(EVENT, print, "event gone", flush=True)


def label():
    return "{label}"
"""


# The `TemporaryDirectory` that each save's run makes again removes its folder, by its own
# finalizer, once the engine lets the run go (the collector frees its cycles): the program keeps
# its folder and at most the last run's, and the finalize registry does not grow with the saves.
# A finalizer that the statement chose for a library's object stands for the program's, which
# runs once, at the exit.
def test_a_temporary_folder_made_again_by_each_save_goes_with_its_run(project):
    (project.root / "tmps").mkdir()
    module = project.file("scratch.py", SCRATCH.format(label="v0"))
    project.file("main.py", """
        import gc, os, time, weakref
        import scratch
        while not os.path.exists("halt"):
            gc.collect()
            print(scratch.label(), len(os.listdir("tmps")), len(weakref.finalize._registry),
                  os.path.isdir(scratch.TMP.name), flush=True)
            time.sleep(0.05)
        """)
    program = project.run("main.py")
    program.wait_for("v0 1 2 True")
    for n in range(1, 7):
        program.save_until(module, SCRATCH.format(label=f"v{n}"),
                           lambda line, n=n: line.startswith(f"v{n} "))
    at = program.wait_for(lambda line: line.startswith("v6 "))
    program.wait_for(lambda line: line.startswith("v6 "), after=at + 3)
    label, folders, finalizers, kept = program.lines[-1].split()
    assert int(folders) <= 2 and int(finalizers) <= 3 and kept == "True", program.describe()
    (project.root / "halt").write_text("")
    assert program.finish() == 0, program.describe()
    assert os.listdir(project.root / "tmps") == [], program.describe()
    assert [line for line in program.lines if line == "event gone"] == ["event gone"]
    assert program.lines[-1] == "event gone", program.describe()
