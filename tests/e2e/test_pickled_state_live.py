"""State that a program pickles and copies while its classes and functions are edited: what it
holds pickles, copies and runs as a fresh python3 run of the saved files would have it."""

from live_loop import LOOP, replace_until

TASKS = """\
def {name}(x):
    return x * {factor}

{alias}
def notify(x):
    return f"sent {{x}}"
{tail}"""

# A job queue that holds its functions in a list of tuples (no name rebinds them) and pickles
# them by reference, beside a table by name.
QUEUE = '''
import pickle
import tasks
QUEUE = [(tasks.resize, 3)]
BY_NAME = {"f": tasks.resize}
def queued():
    fn, arg = QUEUE[0]
    back = pickle.loads(pickle.dumps(QUEUE))[0][0]
    return (fn.__name__, fn(arg), back(arg), tasks.resize(arg), fn is tasks.resize,
            BY_NAME["f"] is tasks.resize, getattr(tasks, "scale", tasks.resize) is tasks.resize)
'''


def test_a_function_renamed_with_its_old_name_kept_as_an_alias_runs_and_pickles_as_saved(project):
    def tasks(name="resize", factor=2, alias="", tail=""):
        return TASKS.format(name=name, factor=factor, alias=alias, tail=tail)

    module = project.file("tasks.py", tasks())
    project.file("main.py", LOOP.format(imports=QUEUE, expr='"queue", *queued()'))
    program = project.run("main.py")
    program.wait_for("queue resize 6 6 6 True True True")
    # python3 on the saved file: one function under both names, named `scale`; the queue's
    # function runs the new code and pickles by its new name.
    renamed = tasks(name="scale", factor=3, alias="\nresize = scale\n\n")
    program.save_until(module, renamed, "queue scale 9 9 9 True True True")
    program.save_until(module, tasks(name="scale", factor=4, alias="\nresize = scale\n\n"),
                       "queue scale 12 12 12 True True True")
    # A save that is rolled back (its run raises after the rename) leaves the function as it
    # was, and the next save applies.
    start = len(program.lines)
    replace_until(program, module, tasks(name="size", factor=5, alias="\nresize = size\n\n",
                                         tail='\nraise RuntimeError("boom")\n'),
                  "queue scale 12 12 12 True True True")
    program.wait_for_error("boom")
    program.wait_for("queue scale 12 12 12 True True True", after=len(program.lines))
    program.save_until(module, tasks(name="scale", factor=5, alias="\nresize = scale\n\n"),
                       "queue scale 15 15 15 True True True")
    # The alias saved as a definition of its own again: the name binds a function of its own, as
    # in a fresh run; the queue's function is the one named `scale`.
    both = tasks(name="scale", factor=5, alias="\ndef resize(x):\n    return x * 7\n\n")
    program.save_until(module, both, "queue scale 15 15 21 False False False")
    assert not any(line.startswith("error") for line in program.lines[start:]), program.describe()
