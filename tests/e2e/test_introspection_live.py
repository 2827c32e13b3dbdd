"""What a program sees of its own code through introspection after a save (annotations,
signatures, sources, tracebacks): what it prints is what python3 prints for the saved files."""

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
