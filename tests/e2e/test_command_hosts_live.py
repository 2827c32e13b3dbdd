"""Command hosts edited while they run, beside plain python3 on the saved files: a loop that
dispatches to a `click` group again and again (`cli.main(args, standalone_mode=False)`) and one
that parses its arguments with the `argparse` sub-commands its module built at the top level. After
a save the program lists, parses and runs what a fresh run of the saved text does."""
import pytest

from live_loop import replace_until

HOST = """\
import contextlib, io, time
import {module}
CALLS = {calls}


def run(args):
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            {run}
    except BaseException as error:
        return f"{{type(error).__name__}}: {{error}}"
    return " | ".join(out.getvalue().split())


while True:
    print({module}.TAG, {listing}, [run(args) for args in CALLS], flush=True)
    time.sleep(0.05)
"""


def host(project, module, calls, run, listing="[]"):
    project.file("main.py", HOST.format(module=module, calls=calls, run=run, listing=listing))


def same_as_python(project, program, tag):
    """The program's lines after the save, each as plain python3 prints it on the saved files."""
    plain = project.python("main.py")
    at = plain.wait_for(lambda line: line.startswith(tag + " "))
    shown = plain.own_lines[at]
    start = len(program.own_lines)
    program.wait_for(lambda line: True, after=start + 2)
    assert set(program.own_lines[start:]) == {shown}, program.describe()
    return shown


# ---- argparse

PARSER = """\
import argparse

TAG = "{tag}"


def add(ns):
    return {add}


def mul(ns):
    return ns.a * ns.b


parser = argparse.ArgumentParser(prog="tool")
sub = parser.add_subparsers()
p = sub.add_parser("add")
p.add_argument("a", type=int)
p.add_argument("b", type=int)
{add_options}p.set_defaults(func=add)
p = sub.add_parser("mul")
p.add_argument("a", type=int)
p.add_argument("b", type=int)
p.set_defaults(func=mul)
{more}"""

SUB = """\
p = sub.add_parser("sub")
p.add_argument("a", type=int)
p.add_argument("b", type=int)
p.set_defaults(func=lambda ns: ns.a - ns.b)
"""

PARSER_CALLS = '[["add", "2", "3"], ["add", "2", "3", "--verbose"], ["sub", "9", "1"]]'


@pytest.mark.parametrize("add, add_options, more", [
    ('("loud " if ns.verbose else "") + str(ns.a + ns.b)',
     'p.add_argument("--verbose", action="store_true")\n', ""),
    ("ns.a + ns.b + 100", "", SUB),
], ids=["an option of a sub-command", "a sub-command"])
def test_a_parser_whose_sub_commands_a_save_edits_parses_as_the_saved_text(project, add,
                                                                         add_options, more):
    # The parser's own statements stayed, so the program kept its parser, whose sub-command
    # action and parsers were the first run's: the new option or sub-command was refused
    # ("unrecognized arguments", "invalid choice"), and the saved handler failed on the
    # namespace that the old parser made ("no attribute 'verbose'").
    module = project.file("tool.py", PARSER.format(tag="a", add="ns.a + ns.b", add_options="",
                                                   more=""))
    host(project, "tool", PARSER_CALLS, "ns = tool.parser.parse_args(args); print(ns.func(ns))")
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "))
    saved = PARSER.format(tag="b", add=add, add_options=add_options, more=more)
    replace_until(program, module, saved, lambda line: line.startswith("b "))
    same_as_python(project, program, "b")


# ---- click

GROUP = """\
import click

TAG = "{tag}"


{group}


{commands}
"""

HELLO = '''\
@cli.command({name})
@click.option("--count", default=1)
def hello(count):
    """{doc}"""
    click.echo(f"hello {{count}}")
'''

BYE = '''\
{decorator}def bye():
    """Say bye."""
    click.echo("bye")
'''

DB = '''\
@cli.group()
def db():
    """The database."""
'''


DECORATED = '@click.group({options})\ndef cli():\n    """{doc}"""\n'
VARIABLE = 'cli = click.Group("app", help="{doc}")\n'


def group(tag, *, group_options="", group_doc="The app.", name="", doc="Say hello.",
          bye="@cli.command()\n", db=False, variable=False):
    commands = [HELLO.format(name=name, doc=doc), BYE.format(decorator=bye)]
    if db:
        commands.insert(0, DB)
    made = VARIABLE if variable else DECORATED
    return GROUP.format(tag=tag, group=made.format(options=group_options, doc=group_doc),
                        commands="\n\n".join(commands))


CLICK_CALLS = '[["hello"], ["hi"], ["hey"], ["bye"], ["db", "bye"], ["--help"]]'


def click_host(project):
    pytest.importorskip("click")
    host(project, "commands", CLICK_CALLS,
         'commands.cli.main(args, standalone_mode=False, prog_name="app")',
         listing="sorted(commands.cli.commands)")


@pytest.mark.parametrize("before, after", [
    ({}, {"doc": "Greet the world."}),
    ({}, {"group_doc": "The app, edited."}),
], ids=["a command's", "the group's"])
def test_a_docstring_that_a_save_edits_is_the_help_that_click_shows(project, before, after):
    # The function took the new docstring, but the command kept the text its decorator had
    # copied (`help`, `__doc__`): `--help` showed the first run's.
    click_host(project)
    module = project.file("commands.py", group("a", **before))
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "))
    replace_until(program, module, group("b", **after), lambda line: line.startswith("b "))
    shown = same_as_python(project, program, "b")
    assert " | ".join(list(after.values())[0].split()) in shown, shown


@pytest.mark.parametrize("before, after", [
    ({}, {"name": '"hi"'}),
    ({}, {"bye": ""}),
    ({"db": True}, {"db": True, "bye": "@db.command()\n"}),
    ({}, {"group_options": "invoke_without_command=True"}),
    ({"variable": True}, {"variable": True, "name": '"hi"', "bye": ""}),
], ids=["renamed in its decorator", "left undecorated", "moved to another group",
        "the group's decorator edited", "a group made by a call"])
def test_the_commands_of_a_group_that_a_save_edits_are_those_of_the_saved_text(project, before,
                                                                            after):
    # A renamed command was listed and run under its old name too, one left undecorated broke
    # the group (`--help`: "'function' object has no attribute 'hidden'"), one moved to another
    # group stayed in the first, and a group whose decorator changed was made anew empty.
    click_host(project)
    module = project.file("commands.py", group("a", **before))
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "))
    replace_until(program, module, group("b", **after), lambda line: line.startswith("b "))
    same_as_python(project, program, "b")
    assert "Error" not in program.stderr, program.describe()


PLUGIN = """\
import click
from commands import cli

TAG = "{tag}"


@cli.command({name})
def extra():
    click.echo("extra")
"""


def test_a_command_that_another_module_registers_and_renames_is_listed_once(project):
    # The group belongs to another module, whose comparison never looked at its table: the
    # command stayed there under its old name beside the new one.
    pytest.importorskip("click")
    project.file("commands.py", group("a"))
    module = project.file("plugin.py", PLUGIN.format(tag="a", name=""))
    host(project, "plugin", '[["extra"], ["more"], ["--help"]]',
         'plugin.cli.main(args, standalone_mode=False, prog_name="app")',
         listing="sorted(plugin.cli.commands)")
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "))
    replace_until(program, module, PLUGIN.format(tag="b", name='"more"'),
                  lambda line: line.startswith("b "))
    shown = same_as_python(project, program, "b")
    assert "'extra'" not in shown.split("]")[0], shown


OPTIONS = """\
import click

TAG = "{tag}"
LIMIT = {limit}
NAMES = {names}


@click.group()
def cli():
    pass


@cli.command()
@click.option("--count", default=LIMIT, show_default=True)
@click.option("--name", type=click.Choice(NAMES), default=NAMES[0])
def hello(count, name):
    click.echo(f"{greeting} {{count}} {{name}}")
"""


@pytest.mark.parametrize("limit, names, greeting", [
    (5, '["ann", "bob"]', "hello"),
    (3, '["cid", "ann"]', "hello"),
    # The function's new code alone would go in place, beside the option's old default.
    (5, '["ann", "bob"]', "hi"),
], ids=["a number", "a list of choices", "a number, with the body edited"])
def test_an_option_whose_default_reads_a_module_variable_follows_its_save(project, limit,
                                                                         names, greeting):
    # The command's definition stayed, so the command kept the option its first run made: the
    # old default, shown and used, and the old choices.
    click_host(project)
    module = project.file("commands.py", OPTIONS.format(tag="a", limit=3, names='["ann", "bob"]',
                                                        greeting="hello"))
    host(project, "commands", '[["hello"], ["hello", "--name", "cid"], ["hello", "--help"]]',
         'commands.cli.main(args, standalone_mode=False, prog_name="app")')
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "))
    replace_until(program, module, OPTIONS.format(tag="b", limit=limit, names=names,
                                                  greeting=greeting),
                  lambda line: line.startswith("b "))
    same_as_python(project, program, "b")


ADDED = '''\
import click

TAG = "{tag}"


@click.group()
def cli():
    """The app."""


@click.command()
def hello():
    click.echo("hello")


@click.command()
def bye():
    click.echo("bye")


{adds}
'''


@pytest.mark.parametrize("before, after", [
    ("cli.add_command(hello)", 'cli.add_command(hello)\ncli.add_command(hello, "hey")'),
    ("cli.add_command(hello)\ncli.add_command(bye)", "cli.add_command(hello)"),
], ids=["a statement added", "a statement removed"])
def test_the_add_command_statements_of_a_save_are_the_groups_commands(project, before, after):
    # The group's definition stayed, and the statements that called its method were no part of
    # the comparison: the group kept the commands the first run had added.
    click_host(project)
    module = project.file("commands.py", ADDED.format(tag="a", adds=before))
    program = project.run("main.py")
    program.wait_for(lambda line: line.startswith("a "))
    replace_until(program, module, ADDED.format(tag="b", adds=after),
                  lambda line: line.startswith("b "))
    same_as_python(project, program, "b")
