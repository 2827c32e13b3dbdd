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


@pytest.fixture
def log_records():
    """The records the engine logger emits while the test runs."""
    import logging
    from tolvane.tolcore.utils.logger_module import logger
    records = []
    handler = logging.Handler()
    handler.emit = records.append
    logger.inner_logger.addHandler(handler)
    yield records
    logger.inner_logger.removeHandler(handler)


@pytest.fixture
def hook_slots(monkeypatch):
    """Hook slots a test sets: the test context's factory is replaced while the test runs, so
    every context it makes carries them."""
    from tolvane.tolcore.diagnostics import test_context
    original = test_context.test_context
    chosen = {}

    def factory():
        context = original()
        for name, value in chosen.items():
            setattr(context.hooks, name, value)
        return context

    monkeypatch.setattr(test_context, "test_context", factory)
    return chosen
