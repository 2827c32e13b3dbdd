"""Run targets and the launcher's resolution of a run command into one."""
import importlib
import os
import pathlib
import stat
import subprocess
import sys
import textwrap

import pytest

import tolvane.tolcore.cli as cli
from tolvane.tolcore.core.errors import ReportedError

Path = pathlib.Path


class Dispatcher:
    commands = cli.Cli.commands


def launcher_for(*words):
    return cli.Launcher(command=cli.RunCommand(Dispatcher(), list(words)))


def build(*words):
    launcher = launcher_for(*words)
    launcher.build_target()
    return launcher.target


def write(path, text=""):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(text))
    return path


def executable(path, text="#!/usr/bin/env python3\nprint('hi')\n"):
    write(path, text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


# ---- run targets


def test_target_records():
    argv = ["app.py", "-v"]
    file_target = cli.FileTarget(argv, Path("app.py"))
    assert file_target.module_name == "__main__" and file_target.sys_argv is argv
    assert file_target == cli.FileTarget(["app.py", "-v"], Path("app.py"))

    module = cli.ModuleTarget(module_name="pkg.tool", argv=["pkg.tool", "a", "b"],
                              path=Path("/src/pkg/tool.py"))
    assert module.sys_argv == ["/src/pkg/tool.py", "a", "b"]
    script = cli.ScriptTarget(argv=["flask", "run"], path=Path("/env/bin/flask"))
    assert (script.module_name, script.sys_argv) == ("__main__", ["/env/bin/flask", "run"])
    assert isinstance(script, cli.FileTarget)

    # Only the target word: the found path alone, or the word as typed.
    assert cli.ModuleTarget(argv=["m"], path=Path("/x/m.py"), module_name="m").sys_argv == \
        ["/x/m.py"]
    assert cli.FileTarget(["a.py"], Path("a.py")).sys_argv == ["a.py"]


def test_log_fields_hold_aliases_only():
    fields = cli.ModuleTarget(argv=["secretpkg.tool"], path=Path("/home/alice/secretpkg/tool.py"),
                              module_name="secretpkg.tool").log_fields()
    assert list(fields) == ["module", "file"]
    assert "secretpkg" not in fields["module"] and "alice" not in fields["file"]
    assert fields["file"].endswith(".py") and fields["module"].count(".") == 1


def test_abstract_operations():
    with pytest.raises(NotImplementedError):
        cli.RunTarget(["x"], Path("x"), "x").load()
    with pytest.raises(NotImplementedError):
        cli.ProcessSupervisor(command=None).start_child()
    with pytest.raises(AttributeError):
        launcher_for("app.py").target


# ---- modules


@pytest.fixture
def project(tmp_path, monkeypatch):
    # A -u run sets PYTHONUNBUFFERED: put back what this process had.
    monkeypatch.setenv("PYTHONUNBUFFERED", os.environ.get("PYTHONUNBUFFERED", "1"))
    monkeypatch.chdir(tmp_path)
    monkeypatch.syspath_prepend(str(tmp_path))
    importlib.invalidate_caches()
    return tmp_path


def test_modules_resolve_to_their_file(project):
    write(project / "mod.py")
    write(project / "pkg" / "__init__.py")
    write(project / "pkg" / "__main__.py")
    write(project / "plain" / "__init__.py")
    write(project / "ns" / "inner" / "__main__.py")
    cases = [
        (["-m", "pkg", "a", "b"], "pkg", project / "pkg" / "__main__.py", ["pkg", "a", "b"]),
        (["-u", "-m", "pkg", "a"], "pkg", project / "pkg" / "__main__.py", ["pkg", "a"]),
        (["-m", "plain"], "plain", project / "plain" / "__init__.py", ["plain"]),
        (["-m", "mod", "-v"], "mod", project / "mod.py", ["mod", "-v"]),
        (["-m", "ns.inner"], "ns.inner", project / "ns" / "inner" / "__main__.py", ["ns.inner"]),
    ]
    for words, name, path, argv in cases:
        target = build(*words)
        assert type(target) is cli.ModuleTarget, words
        assert (target.module_name, target.path, target.argv) == (name, path, argv), words
        assert target.sys_argv == [str(path)] + argv[1:]


def test_finding_a_module_runs_none_of_its_packages(project):
    write(project / "pkg" / "__init__.py", "raise SystemExit('pkg/__init__.py ran')\n")
    write(project / "pkg" / "sub" / "__init__.py", "raise SystemExit('sub ran')\n")
    write(project / "pkg" / "sub" / "tool.py")
    command = cli.RunCommand(Dispatcher(), ["-m", "pkg.sub.tool"])
    assert command.check_module() is True
    target = build("-m", "pkg.sub.tool")
    assert target.path == project / "pkg" / "sub" / "tool.py"
    assert not any(name == "pkg" or name.startswith("pkg.") for name in sys.modules)


@pytest.mark.parametrize("name, files, message", [
    ("ns", ["ns/data.txt"], 'Module "ns" is a namespace package without a __main__.py: there is '
                            "nothing to run"),
    ("compiled", ["compiled.pyc"], 'Module "compiled" has no Python source to run'),
    ("mod.py", ["mod.py"], 'Module "mod.py" not found'),
])
def test_modules_that_cannot_run_are_reported(project, name, files, message):
    for f in files:
        (project / f).parent.mkdir(parents=True, exist_ok=True)
        (project / f).write_bytes(b"")
    if name == "compiled":
        source = write(project / "build_me.py", "x = 1\n")
        import py_compile
        py_compile.compile(str(source), cfile=str(project / "compiled.pyc"))
        source.unlink()
        importlib.invalidate_caches()
    with pytest.raises(ReportedError) as caught:
        build("-m", name)
    assert caught.value.message == message


# ---- files and scripts


def test_files_stay_as_typed_and_the_command_keeps_its_lists(project):
    write(project / "app.py")
    launcher = launcher_for("app.py", "x")
    launcher.build_target()
    target = launcher.target
    assert type(target) is cli.FileTarget
    assert (target.argv, target.path) == (["app.py", "x"], Path("app.py"))
    assert target.argv is not launcher.command.args and launcher.command.args == ["app.py", "x"]
    (project / "folder.py").mkdir()
    with pytest.raises(ReportedError, match='"folder.py" is a folder'):
        build("folder.py")


@pytest.fixture
def search_path(project, monkeypatch):
    """Sets PATH to the given folders (made under the project) and returns them."""
    def set_path(*entries):
        for entry in entries:
            if entry:
                (project / entry).mkdir(exist_ok=True)
        monkeypatch.setenv("PATH", os.pathsep.join(
            str(project / e) if e else "" for e in entries))
        return [project / e for e in entries]
    return set_path


def test_scripts_are_the_first_regular_executable_file_on_path(project, search_path):
    a, _, b = search_path("a", "", "b")
    executable(b / "tool")
    executable(project / "tool")
    assert build("tool", "x").path == Path("tool")  # the empty entry: the current directory
    executable(a / "tool")
    target = build("tool", "x")
    assert type(target) is cli.ScriptTarget
    assert (target.path, target.argv, target.sys_argv) == \
        (a / "tool", ["tool", "x"], [str(a / "tool"), "x"])

    # Folders and files without the execute bit are passed over, as the shell does.
    (a / "other").mkdir()
    write(project / "other")
    executable(b / "other")
    assert build("other").path == b / "other"
    # The suffix test is exact: App.PY is a script name.
    executable(a / "App.PY")
    assert type(build("App.PY")) is cli.ScriptTarget


def test_a_name_with_a_slash_is_the_script_itself(project, search_path):
    search_path("a")
    script = executable(project / "bin" / "serve")
    for word in (str(script), "bin/serve", "./bin/serve"):
        target = build(word, "-p")
        assert type(target) is cli.ScriptTarget and target.path == Path(word)
        # As typed, as the shell passes it on: "./bin/serve" keeps its "./".
        assert target.sys_argv == [word, "-p"]
    (project / "bin" / "folder").mkdir()
    with pytest.raises(ReportedError, match='"bin/folder" is a folder'):
        build("bin/folder")


@pytest.mark.parametrize("content, runs", [
    (b"#!/usr/bin/env python3\nprint(1)\n", True),
    (b"#!/usr/bin/python3.11 -u\n", True),
    (b"#!/bin/sh\n'''exec' \"/very/long/venv/bin/python\" \"$0\" \"$@\"\n' '''\nimport x\n", True),
    (b"import sys\n", True),
    (b"", True),
    (b"#!/bin/sh\necho hi\n", False),
    (b"\x7fELF\x02\x01\x01\x00\x00\x00", False),
])
def test_only_python_scripts_run(project, search_path, content, runs):
    (folder,) = search_path("a")
    tool = folder / "tool"
    tool.write_bytes(content)
    tool.chmod(0o755)
    if runs:
        assert build("tool").path == tool
    else:
        with pytest.raises(ReportedError) as caught:
            build("tool")
        assert caught.value.message == f'"{tool}" is not a Python program, so it cannot run here'


def test_exe_names_are_refused_without_a_search(project, search_path):
    (folder,) = search_path("a")
    executable(folder / "tool.exe")
    with pytest.raises(ReportedError) as caught:
        build("tool.exe")
    assert caught.value.message.startswith('"tool.exe": ')


# ---- what ends the process, in a child interpreter

LAUNCH = """
import os, sys, tolvane.tolcore.cli as cli
class Dispatcher:
    commands = cli.Cli.commands
launcher = cli.Launcher(command=cli.RunCommand(Dispatcher(), sys.argv[1:]))
launcher.process()
print(type(launcher.target).__name__, os.environ.get("PYTHONUNBUFFERED"),
      sys.stdout.write_through, sys.stdout.line_buffering, sys.stderr.write_through,
      type(sys.stdout.buffer).__name__, sys.stdout is sys.__stdout__)
"""


def launch(tmp_path, *words, env=None):
    from conftest import BUILD, PYTHON
    child_env = dict(os.environ, PYTHONPATH=str(BUILD / "python"), PYTHONSAFEPATH="1")
    child_env.pop("PYTHONUNBUFFERED", None)
    child_env.update(env or {})
    return subprocess.run([PYTHON, "-c", LAUNCH, *words], cwd=tmp_path, env=child_env,
                          capture_output=True, text=True, timeout=60)


def test_unreported_targets_end_with_a_red_line_and_exit_1(tmp_path):
    (tmp_path / "empty").mkdir()
    out = launch(tmp_path, "no_such_tool", env={"PATH": str(tmp_path / "empty")})
    assert out.returncode == 1 and out.stdout == ""
    assert out.stderr == ('\x1b[38;2;255;0;0mScript "no_such_tool" not found. No folder on PATH '
                          'holds an executable file of that name.\x1b[0m\n')
    out = launch(tmp_path, "tool.exe")
    assert out.returncode == 1 and out.stderr.startswith('\x1b[38;2;255;0;0m"tool.exe": ')


@pytest.mark.parametrize("name, content, message", [
    ("notes.txt", b"print('hi')\n", "is not a Python source file"),
    ("data", b"\x7fELF\x02\x01\x01\x00", "is not a Python source file"),
    # A script here that PATH lacks is not found, as the shell says: it runs as ./tool.
    ("tool", b"#!/usr/bin/env python3\n", "not found"),
])
def test_a_bare_word_naming_a_file_here_says_what_it_is(tmp_path, name, content, message):
    (tmp_path / "empty").mkdir()
    (tmp_path / name).write_bytes(content)
    out = launch(tmp_path, name, env={"PATH": str(tmp_path / "empty")})
    assert out.returncode == 1 and out.stdout == ""
    assert out.stderr.startswith(f'\x1b[38;2;255;0;0m"{name}" {message}' if "source" in message
                                 else f'\x1b[38;2;255;0;0mScript "{name}" {message}')


@pytest.mark.parametrize("word", ["app", "./app", "app/"])
def test_a_folder_python_would_run_is_named_as_a_folder(tmp_path, word):
    # python3 runs a folder's __main__.py; the engine runs files: it says so, not "not found".
    (tmp_path / "empty").mkdir()
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "__main__.py").write_text("print('hi')\n")
    out = launch(tmp_path, word, env={"PATH": str(tmp_path / "empty")})
    assert out.returncode == 1 and out.stdout == ""
    assert out.stderr == ('\x1b[38;2;255;0;0m"app" is a folder: give a .py file, -m and a '
                          'module, or a script\x1b[0m\n')


def test_u_flag_unbuffers_this_process_and_the_ones_it_starts(tmp_path):
    (tmp_path / "app.py").write_text("")
    # As python3 -u makes them: writing through to an unbuffered file.
    out = launch(tmp_path, "-u", "app.py")
    assert out.stdout.split() == ["FileTarget", "1", "True", "False", "True", "FileIO",
                                  "True"], out.stderr
    out = launch(tmp_path, "app.py", "-u")
    assert out.stdout.split() == ["FileTarget", "None", "False", "False", "False",
                                  "BufferedWriter", "True"], out.stderr


def test_the_child_runs_the_same_command_marked_in_a_copy_of_the_environment(
        project, monkeypatch):
    started = []

    class FakePopen:
        def __init__(self, args, **kwargs):
            started.append((args, kwargs))

    monkeypatch.setattr(subprocess, "Popen", FakePopen)
    monkeypatch.setenv("TOLVANE_TEST_MARK", "kept")
    monkeypatch.delenv("ZT_RUN", raising=False)
    launcher = launcher_for("-u", "app.py", "x", "-m")
    assert isinstance(launcher.start_child(), FakePopen)
    (args, kwargs), = started
    assert args == [sys.executable, "-m", "tolvane", "run", "-u", "app.py", "x", "-m"]
    assert set(kwargs) == {"env", "cwd"} and kwargs["cwd"] == str(project)
    assert kwargs["env"]["ZT_RUN"] == "True" and kwargs["env"]["TOLVANE_TEST_MARK"] == "kept"
    # The child ends with this process (PR_SET_PDEATHSIG), checked against its parent's id.
    assert kwargs["env"]["ZT_SUPERVISOR_PID"] == str(os.getpid())
    assert "ZT_RUN" not in os.environ
