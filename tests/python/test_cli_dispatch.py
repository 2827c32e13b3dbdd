"""The command line's dispatch, argument checks and help output, as a user starts them."""
import os
import re
import subprocess

import pytest

import tolvane.tolcore.cli as cli
from tolvane.tolcore import constants

from conftest import BUILD, PYTHON

ESC = re.compile(r"\x1b\[[0-9;]*m")
RED = "\x1b[38;2;255;0;0m{}\x1b[0m"


def tolvane(*words, cwd=None, env=None):
    """`python3 -m tolvane <words>` with the built package; stdout and stderr as text."""
    # pydev_proxy loads the debugger back end, which warns of frozen modules unless told not to,
    # as the IDE that starts it does.
    child_env = dict(os.environ, PYTHONPATH=str(BUILD / "python"), PYTHONSAFEPATH="1",
                     PYDEVD_DISABLE_FILE_VALIDATION="1")
    child_env.update(env or {})
    return subprocess.run([PYTHON, "-m", "tolvane", *words], cwd=cwd, env=child_env,
                          capture_output=True, text=True, timeout=60)


def red_lines(result):
    return [RED.format(line) for line in result]


def test_help_output_is_coloured_and_aligned_even_through_a_pipe():
    for word in ("help", "-h"):
        out = tolvane(word)
        assert out.returncode == 0 and out.stderr == ""
        assert out.stdout == (
            "\x1b[38;2;0;225;225mINFO\x1b[0m\n"
            f"\x1b[38;2;255;114;0m  version     \x1b[0m {constants.version}\n\n"
            "\x1b[38;2;0;225;225mCOMMANDS\x1b[0m\n"
            "\x1b[38;2;255;114;0m  help/-h\x1b[0m      Shows this help\n"
            "\x1b[38;2;255;114;0m  run\x1b[0m          "
            "Runs a python file. Add -m to run a module.\n")


@pytest.mark.parametrize("words, shown", [
    (["help", "-h"], "Shows this help"),
    (["-h", "-h"], "Shows this help"),
    (["run", "-h", "missing.py", "-x"], "Runs a python file. Add -m to run a module."),
    (["pydev_proxy", "-h"], "Pydev proxy"),
])
def test_a_help_request_prints_the_command_line_and_runs_nothing(words, shown):
    out = tolvane(*words)
    assert (out.returncode, out.stdout, out.stderr) == (0, shown + "\n", "")


REJECTED = [
    ([], ['No command given: use "help" to list the commands']),
    (["Run"], ["Invalid command Run"]),
    (["HELP"], ["Invalid command HELP"]),
    (["help", "extra"], ["Expected exactly 0 arguments"]),
    (["help", "-x", "-y"], ['Unexpected flag "-x"', 'Unexpected flag "-y"']),
    (["help", "extra", "-x"], ["Expected exactly 0 arguments", 'Unexpected flag "-x"']),
    (["help", "-x", "-h"], ['Unexpected flag "-x"', 'Unexpected flag "-h"']),
    (["run"], [constants.RUN_TARGET_TEXT]),
    (["run", "-u", "-m"], [constants.RUN_TARGET_TEXT]),
    (["run", "-x", "missing.py"], ['Unexpected flag "-x"']),
    (["run", "-", "app.py"], ['Unexpected flag "-"']),
    (["run", "--"], [constants.RUN_TARGET_TEXT]),
    (["run", "--", "-x.py"], ['File "-x.py" does not exist']),
    (["run", "--", "-x.py", "missing.py"], ['File "-x.py" does not exist']),
    (["help", "--"], ['Unexpected flag "--"']),
    (["run", "./missing.py"], ['File "missing.py" does not exist']),
    (["run", "a//missing.py"], ['File "a/missing.py" does not exist']),
    (["run", "sub/missing_script"], ['File "sub/missing_script" does not exist']),
    (["run", "-m", "no_such_module"], ['Module "no_such_module" not found']),
    (["run", "-m", "missing_pkg.sub"], ['Module "missing_pkg.sub" not found']),
    (["run", "-m", "json.tool.x"], ['Module "json.tool.x" not found']),
    (["run", "-m", "json..tool"], ['Module "json..tool" not found']),
    (["pydev_proxy", "-x"], ['Unexpected flag "-x"']),
]


@pytest.mark.parametrize("words, errors", REJECTED,
                         ids=[" ".join(words) or "nothing" for words, _ in REJECTED])
def test_rejected_invocations_print_one_red_line_per_problem_and_exit_1(tmp_path, words, errors):
    out = tolvane(*words, cwd=tmp_path)
    assert out.returncode == 1
    assert out.stdout == ""
    assert out.stderr.splitlines() == red_lines(errors)


class Dispatcher:
    """Stands in for Cli where a command only needs its `cli` field."""
    commands = cli.Cli.commands


@pytest.mark.parametrize("cls, words, flags, args", [
    (cli.HelpCommand, ["a", "-x", "b", "-"], ["-x", "-"], ["a", "b"]),
    (cli.RunCommand, ["app.py", "arg1", "-v"], [], ["app.py", "arg1", "-v"]),
    (cli.RunCommand, ["-u", "-m", "pkg.tool", "--x"], ["-u", "-m"], ["pkg.tool", "--x"]),
    (cli.RunCommand, ["app.py", "-m"], [], ["app.py", "-m"]),
    (cli.RunCommand, ["-", "app.py"], ["-"], ["app.py"]),
    (cli.RunCommand, ["--", "app.py", "--", "-v"], [], ["app.py", "--", "-v"]),
    (cli.RunCommand, ["-u", "-m", "--", "pkg.tool"], ["-u", "-m"], ["pkg.tool"]),
    (cli.RunCommand, ["--", "-dash.py", "-u"], [], ["-dash.py", "-u"]),
    (cli.RunCommand, ["--", "--"], [], ["--"]),
    (cli.RunCommand, ["--"], [], []),
    (cli.PydevProxyCommand, ["-u", "entry.py", "--file", "a.py"], ["-u"],
     ["entry.py", "--file", "a.py"]),
])
def test_split_into_flags_and_positional_arguments(cls, words, flags, args):
    command = cls(Dispatcher(), words)
    assert (command.flags, command.args, command.argv) == (flags, args, words)
    assert command.argv is words


def test_command_table():
    rows = [(c.name, c.alias, c.help, c.arg_count, c.allowed_flags, c.hidden)
            for c in cli.Cli.commands]
    assert rows == [
        ("help", "-h", "Shows this help", 0, [], False),
        ("run", None, "Runs a python file. Add -m to run a module.", None, ["-m", "-u"], False),
        ("pydev_proxy", None, "Pydev proxy", None, ["-u"], True),
    ]
    assert cli.RunCommand.allowed_flags is not cli.Command.allowed_flags
    assert cli.Command.expected_args_message(1) == "Expected exactly 1 arguments"
    assert cli.Command.unexpected_flag_message("-q") == 'Unexpected flag "-q"'
    assert cli.Cli.invalid_command_message("x") == "Invalid command x"
    assert cli.RunCommand.file_not_found_message("a.py") == 'File "a.py" does not exist'
    assert cli.RunCommand.module_not_found_message("m") == 'Module "m" not found'


def test_help_listing_hides_hidden_commands_and_keeps_one_space_after_long_labels(capsys):
    class LongCommand(cli.Command):
        name, help = "a-rather-long-command", "Does long things"

    class Hidden(cli.Command):
        name, help, hidden = "secret", "Never listed", True

    class Table:
        commands = [Hidden, cli.HelpCommand, LongCommand, cli.RunCommand]

    assert cli.HelpCommand(Table(), []).execute() is True
    lines = [ESC.sub("", line) for line in capsys.readouterr().out.splitlines()]
    assert lines[4:] == ["  help/-h      Shows this help",
                         "  a-rather-long-command Does long things",
                         "  run          Runs a python file. Add -m to run a module."]


def test_an_empty_version_ends_the_version_line_after_the_space(monkeypatch, capsys):
    monkeypatch.setattr(cli, "version", "")
    cli.HelpCommand(Dispatcher(), []).execute()
    assert ESC.sub("", capsys.readouterr().out).splitlines()[1] == "  version" + " " * 6


def test_check_file_passes_for_anything_that_exists_and_for_bare_script_names(tmp_path,
                                                                             monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "folder").mkdir()
    (tmp_path / "app.py").write_text("")
    for words in (["app.py"], ["folder"], ["./folder"], ["pytest"], ["no_such_tool", "-v"]):
        assert cli.RunCommand(Dispatcher(), words).check_file() is True, words
