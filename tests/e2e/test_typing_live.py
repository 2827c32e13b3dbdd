"""Class-building code at run time (decorators that return another class, generics, enums,
registries) edited while the program runs: what the program prints after a save is what python3
prints for the saved files."""
from live_loop import LOOP

TRACED = """\
def traced(cls):
    class Wrapped(cls):
        def run(self):
            return "T:" + super().run()

    Wrapped.__name__ = cls.__name__
    return Wrapped


@traced
class Job:
    def run(self):
        return "{word}"
{more}
"""


def test_a_class_that_a_decorator_returns_in_place_of_the_statements_takes_its_edits(project):
    # The decorator returns a subclass that a function made, renamed after the class it wraps:
    # the module's `Job` is not the statement's class, whose methods are its base's. A save
    # makes it anew, as a fresh run does, where the engine once took it for the statement's
    # class and changed nothing.
    jobs = project.file("jobs.py", TRACED.format(word="j1", more=""))
    project.file("main.py", LOOP.format(
        imports="import jobs",
        expr='"job", jobs.Job().run(), jobs.Job.__name__, '
             'getattr(jobs.Job(), "extra", lambda: "-")()'))
    program = project.run("main.py")
    program.wait_for("job T:j1 Job -")
    program.save_until(jobs, TRACED.format(word="j2", more=""), "job T:j2 Job -")
    extra = "\n    def extra(self):\n        return 'x'\n"
    program.save_until(jobs, TRACED.format(word="j2", more=extra), "job T:j2 Job x")
