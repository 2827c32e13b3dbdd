import os
import pathlib
import shutil
import subprocess
import sys

import pytest

BUILD = pathlib.Path(os.environ.get("TOLVANE_BUILD", pathlib.Path(__file__).parents[2] / "build"))
PYTHON = os.environ.get("TOLVANE_PYTHON", sys.executable)
BUILT_PACKAGE = BUILD / "python" / "tolvane"


def run_python(code, *, env=None, pythonpath=None, cwd=None, timeout=60):
    """Runs `code` in a fresh interpreter with the built package on the path."""
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = str(pythonpath or BUILD / "python")
    child_env["PYTHONSAFEPATH"] = "1"
    if env:
        child_env.update(env)
    return subprocess.run([PYTHON, "-c", code], env=child_env, cwd=cwd, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture
def python():
    return run_python


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the built launcher package whose files a test may replace."""
    target = tmp_path / "site" / "tolvane"
    shutil.copytree(BUILT_PACKAGE, target)
    return target
