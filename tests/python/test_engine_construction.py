"""The engine object's construction, its settings in force, and the loading of the project's
configuration, each in a child interpreter of its own."""
import pathlib
import subprocess
import sys
import textwrap

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import PYTHON, Project, red_parts  # noqa: E402

RECORDS = textwrap.dedent("""\
    from tolvane.tolcore.utils.logger_module import logger
    def records(message):
        return [r.data for r in logger.buffered_handler.buffer if r.msg == message]
    """)


@pytest.fixture
def project(tmp_path):
    return Project(tmp_path)


def python_in(project, code, env=None):
    return subprocess.run([PYTHON, "-c", code], cwd=project.root, env=project.env(env),
                          capture_output=True, text=True, timeout=60)


def test_construction_builds_the_components_and_publishes_the_engine_last(project):
    (project.root / "inner").mkdir()
    (project.root.parent / "beside").mkdir()
    project.write("notes.txt", "")
    project.write("tolvane_config.py", """\
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            watched_paths = ["**/*.txt"]
        """)
    project.write("app.py", RECORDS + textwrap.dedent("""\
        import builtins, os
        from tolvane.tolcore.config import BaseConfig
        from tolvane.tolcore.core.engine import Core
        core = builtins.__zt_core__
        print(core.config.watched_paths)
        print(type(core.config).watched_paths, BaseConfig.watched_paths)
        print(core.debugger, core.frame_instrumenter, core.frame_reload_manager, core.run,
              core.account, core.reload_event_thread, core.actions, core.user_store)
        print(type(core.watcher).__name__, type(core.patcher).__name__,
              type(core.source_index).__name__, type(core.module_registry).__name__,
              type(core.type_registry).__name__, type(core.integrations).__name__)
        print(core.startup_thread.daemon, Core.get_instance() is core, Core.is_ready())
        [created] = records("Created Core")
        print(sorted(created), created["root"] != str(core.root), created["target"]["file"])
        """))
    tolvane_path = ":".join(["inner", str(project.root.parent / "beside"), "missing", "notes.txt",
                             str(project.root), ""])
    done = project.run(env={"TOLVANE_PATH": tolvane_path})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[-6] == str(["**/*.py", "**/*.txt", "inner/**/*.py", "../beside/**/*.py",
                             "notes.txt/**/*.py", "./**/*.py"])
    # The configuration class's own list and BaseConfig's are left as they are.
    assert lines[-5] == "['**/*.txt'] []"
    assert lines[-4] == "None None None None None None [] None"
    assert lines[-3] == ("FileWatcher Patcher SourceIndex ModuleRegistry ObjectTypeRegistry "
                         "PluginManager")
    assert lines[-2] == "True True False"
    assert lines[-1].startswith("['cwd', 'root', 'target'] True ") and "app" not in lines[-1]


@pytest.mark.parametrize("tolvane_path, globs", [
    ("", ["**/*.py"]),
    ("inner:", ["**/*.py", "inner/**/*.py"]),
    (":inner:", ["**/*.py", "inner/**/*.py", "./**/*.py"]),
])
def test_empty_items_of_tolvane_path(project, tolvane_path, globs):
    (project.root / "inner").mkdir()
    project.write("app.py", "import builtins\nprint(builtins.__zt_core__.config.watched_paths)\n")
    assert project.last_line(env={"TOLVANE_PATH": tolvane_path}) == str(globs)


@pytest.mark.parametrize("env, cache_folder, logo", [
    ({"ZT_PRINTLOGO": "True"}, False, "Tolvane"),
    ({"ZT_PRINTLOGO": "True", "PYTHONIOENCODING": "ascii"}, True, "???\nTolvane"),
    ({}, True, None),
])
def test_the_greeting(project, env, cache_folder, logo):
    if cache_folder:
        (project.root / ".tolvane").mkdir()
    project.write("app.py", "print('program')\n")
    done = project.run(env=env)
    assert done.returncode == 0, done.stderr
    # On standard error: the program's own output gets nothing plain python3 would not print.
    assert done.stdout == "program\n"
    assert (logo in done.stderr) if logo else "Tolvane" not in done.stderr
    assert ("Building cache. It might take a while..." in done.stderr) == (not cache_folder)


@pytest.mark.parametrize("config, env, expected", [
    ("", {}, "False False"),
    ("", {"ZT_FULLRELOADONDESYNC": "True", "ZT_VERBOSE": "True"}, "True True"),
    ("full_reload_on_desync = False", {"ZT_FULLRELOADONDESYNC": "True"}, "False False"),
    ("verbose = True", {}, "False True"),
    ("verbose = None", {"ZT_VERBOSE": "True"}, "False True"),
    ("verbose = 0; full_reload_on_desync = ''", {"ZT_VERBOSE": "True",
                                                 "ZT_FULLRELOADONDESYNC": "True"}, "'' 0"),
])
def test_the_configuration_wins_unless_it_leaves_a_flag_none(project, config, env, expected):
    project.write("tolvane_config.py", f"""\
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            {config or "pass"}
        """)
    done = python_in(project, "from tolvane.tolcore.core.engine import Core\n"
                              "s = Core.settings\n"
                              "print(repr(s.full_reload_on_desync), repr(s.verbose),"
                              " s.config is Core.config)", env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == expected.split() + ["True"]


def test_only_the_engine_module_loads_the_configuration(project):
    project.write("tolvane_config.py", """\
        print("configuration loaded")
        from tolvane.tolcore.config import BaseConfig
        class Config(BaseConfig):
            pass
        """)
    done = python_in(project, "import tolvane.tolcore, tolvane.tolcore.core\n"
                              "print('package ready')\n"
                              "import tolvane.tolcore.core.engine as e\n"
                              "import tolvane.tolcore.core.engine\n"
                              "print(type(e.Core.config).__module__)")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:3] == ["package ready", "configuration loaded",
                                           "tolvane_config"]


def test_an_engine_module_that_fails_is_made_again_on_the_next_import(project):
    # A Config that is no BaseConfig lacks the flags: the import fails and leaves nothing.
    project.write("tolvane_config.py", "print('loading')\nclass Config:\n    pass\n")
    done = python_in(project, "import sys\n"
                              "for attempt in range(2):\n"
                              "    try:\n"
                              "        import tolvane.tolcore.core.engine\n"
                              "    except AttributeError as e:\n"
                              "        print('failed', 'tolvane.tolcore.core.engine' in sys.modules)\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:4] == ["loading", "failed False", "loading", "failed False"]


@pytest.mark.parametrize("config", [
    "raise ValueError('bad config')",
    "def broken(:\n",
    "x = 1\n",
    "class Config:\n    def __init__(self):\n        raise ValueError('bad config')\n",
])
def test_a_configuration_that_fails_is_a_user_error(project, config):
    project.write("tolvane_config.py", config)
    project.write("app.py", "print('program')\n")
    done = project.run()
    assert done.returncode == 1
    assert "program" not in done.stdout
    traceback, notice = red_parts(done.stderr)
    # The file's own frames, or the message naming its module when none of its code ran.
    assert "tolvane_config" in traceback
    assert "driver.py" not in traceback and "tolcore" not in traceback
    assert "configuration" in notice
