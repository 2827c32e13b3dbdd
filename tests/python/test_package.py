"""The package initialisation of tolvane.tolcore and the launcher."""
import os
import subprocess
import sys
import types

import tolvane
import tolvane.tolcore as tolcore

from conftest import BUILD, PYTHON

EXPORTS = ["shell_start", "Cli", "Command", "RunCommand", "HelpCommand", "PydevProxyCommand"]


def test_binds_the_command_line_exports_and_nothing_else():
    # The command line is made on first use: its names are listed before they are read.
    import tolvane.tolcore.cli as cli
    assert cli.__all__ == EXPORTS
    public = [n for n in dir(tolcore) if not n.startswith("_")
              and not isinstance(getattr(tolcore, n), types.ModuleType)]
    assert sorted(public) == sorted(EXPORTS)
    for name in EXPORTS:
        assert getattr(tolcore, name) is getattr(cli, name)
    assert all(issubclass(getattr(tolcore, n), tolcore.Command)
               for n in ["RunCommand", "HelpCommand", "PydevProxyCommand"])
    assert tolcore.Cli.__module__ == "tolvane.tolcore.cli"


def test_package_identity():
    assert tolcore.__name__ == "tolvane.tolcore"
    assert tolvane.tolcore is tolcore
    assert sys.modules["tolvane.tolcore"] is tolcore
    assert sys.modules["tolvane.tolcore.constants"] is tolcore.constants
    assert sys.modules["tolvane.tolcore.utils"].__path__ == []


def test_missing_submodule_is_a_clean_error():
    import pytest

    with pytest.raises(ModuleNotFoundError, match="No module named 'tolvane.tolcore.missing'"):
        import tolvane.tolcore.missing  # noqa: F401


def test_launcher_does_not_import_the_extension(python):
    out = python("import sys, tolvane, tolvane.__version__; print('tolvane.tolcore' in sys.modules)")
    assert out.stdout.strip() == "False", out.stderr


FAILING_IMPORT = """
import sys
try:
    import tolvane.tolcore
except ZeroDivisionError as e:
    print("error:", e)
print(sorted(n for n in sys.modules if n.startswith("tolvane.tolcore")))
"""


def test_failing_initialisation_leaves_nothing_and_runs_again(python, package_copy):
    version_file = package_copy / "__version__.py"
    version_file.write_text("version = 1 / 0\n")
    code = FAILING_IMPORT + """
import importlib
sys.modules.pop("tolvane.__version__", None)
open(%r, "w").write('version = "9.9"\\n')
importlib.invalidate_caches()
import tolvane.tolcore
print(tolvane.tolcore.constants.version, dir(tolvane.tolcore).count("shell_start"))
""" % str(version_file)
    out = python(code, pythonpath=package_copy.parent)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "error: division by zero"
    assert lines[1] == "[]"
    assert lines[2] == "9.9 1"


def test_shell_start_dispatches_the_whole_vector(capsys):
    assert tolcore.shell_start(["tolvane", "help", "-h"]) is None
    assert capsys.readouterr().out == "Shows this help\n"


def test_command_wrapper_and_module_entry():
    wrapper = BUILD / "bin" / "tolvane"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    by_wrapper = subprocess.run([str(wrapper), "help"], env=env, capture_output=True, text=True,
                                timeout=60)
    env["PYTHONPATH"] = str(BUILD / "python")
    by_module = subprocess.run([PYTHON, "-m", "tolvane", "help"], env=env, capture_output=True,
                               text=True, timeout=60)
    assert by_wrapper.returncode == by_module.returncode == 0, by_wrapper.stderr + by_module.stderr
    assert by_wrapper.stdout == by_module.stdout
    assert " " + tolcore.constants.version + "\n" in by_wrapper.stdout


UTILS_ORDER = ["ast_tools", "code_objects", "platform", "trace_control", "trace", "source_text",
               "frames", "common"]


def test_utils_package_binds_its_eight_modules_in_order():
    import tolvane.tolcore.utils as utils

    prefix = "tolvane.tolcore.utils."
    names = [n[len(prefix):] for n in sys.modules if n.startswith(prefix)]
    assert [n for n in names if n in UTILS_ORDER] == UTILS_ORDER
    for name in UTILS_ORDER:
        assert getattr(utils, name) is sys.modules["tolvane.tolcore.utils." + name]
    assert utils.common.print_error is sys.modules["tolvane.tolcore.utils.common"].print_error
