"""tolvane installed into a project's virtual environment as its users install it (pip from the
clone, then the environment's console script), and started from an environment that lacks what
the engine needs.

The environments installed into see the system's packages (`--system-site-packages`): pip, the
build backend and the engine's dependencies are Debian's, and no package index is reached. The
backend reuses the build folder under test, so nothing is compiled again.
"""
import filecmp
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tomllib

import pytest

from conftest import BUILD, PYTHON, environment, write

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "engine"))
from project import red_parts  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXTENSION = "tolcore" + sysconfig.get_config_var("EXT_SUFFIX")
# What the backend needs of a clone, given a build folder.
PACKAGING_FILES = ["pyproject.toml", "setup.py", "README.md"]

# A module of the environment's own site-packages: the program's loop, calling the project's m.
LIBRARY = """
import time
import m

def value():
    return "lib {}"

def main():
    while True:
        print("value", m.f(), value(), flush=True)
        time.sleep(0.05)

if __name__ == "__main__":
    main()
"""

WHERE = """
import json, sys
print(json.dumps({"path": sys.path, "prefix": sys.prefix, "executable": sys.executable}))
"""


class Environment:
    def __init__(self, folder):
        self.folder = folder
        self.python = folder / "bin" / "python"
        self.script = folder / "bin" / "tolvane"

    def site_packages(self):
        out = self.run_python("-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])")
        return pathlib.Path(out.stdout.strip())

    def run_python(self, *words, env=None, cwd=None):
        out = subprocess.run([self.python, *words], env=env, cwd=cwd, capture_output=True,
                             text=True, timeout=600)
        assert out.returncode == 0, out.stdout + out.stderr
        return out


def make_environment(folder, *options):
    # Without a pip of its own: one that sees the system's packages runs the system's (a plain
    # `python3 -m venv` would copy the same pip into it, and take seconds doing so).
    subprocess.run([PYTHON, "-m", "venv", "--without-pip", *options, folder], check=True,
                   timeout=120)
    return Environment(folder)


def pip_install(venv, home, *words):
    """pip into the environment, with no configuration or index of the machine's."""
    pip_env = {k: v for k, v in os.environ.items()
               if not k.startswith("PIP_") and k not in ("PYTHONPATH", "PYTHONSAFEPATH")}
    pip_env.update(PIP_CONFIG_FILE=os.devnull, HOME=str(home), TOLVANE_BUILD=str(BUILD))
    venv.run_python("-m", "pip", "install", "--no-index", "--no-build-isolation",
                   "--no-cache-dir", "--disable-pip-version-check", *words, env=pip_env)


@pytest.fixture
def installed(project):
    """`python3 -m venv --system-site-packages .venv` in the project, then
    `pip install --no-index --no-build-isolation .` from the clone into it."""
    venv = make_environment(project.root / ".venv", "--system-site-packages")
    pip_install(venv, project.home, SOURCE)
    return venv


def no_pythonpath():
    return {"PYTHONPATH": ""}


def test_the_installed_package_is_the_build_extension_without_its_debug_information(
        project, installed):
    package = installed.site_packages() / "tolvane"
    assert sorted(p.name for p in package.iterdir() if p.name != "__pycache__") == sorted(
        ["__init__.py", "__main__.py", "__version__.py", EXTENSION])
    # The build's own stripped extension, not a new one; its debug information stays behind.
    assert filecmp.cmp(package / EXTENSION, BUILD / "python" / "tolvane" / EXTENSION,
                       shallow=False)
    assert (BUILD / "python" / "tolvane" / ".debug").is_dir()


@pytest.mark.parametrize("target", [["app.py"], ["-m", "venvlib"]], ids=["file", "library main"])
def test_the_console_script_reloads_the_project_and_leaves_the_environment_alone(
        project, installed, target):
    library = write(installed.site_packages() / "venvlib.py", LIBRARY.format(1))
    module = project.file("m.py", "def f():\n    return 1\n")
    project.file("app.py", "import venvlib\nvenvlib.main()\n")
    program = project.run(*target, command=[installed.script, "run"], env=no_pythonpath())
    program.wait_for("value 1 lib 1")
    # Saved while it runs, the environment's module is library code and stays as it was
    # loaded; two later reloads of the project's module, the second in a merge pass of its
    # own, show that the engine has seen (and passed over) its event.
    write(library, LIBRARY.format(2))
    program.save_until(module, "def f():\n    return 2\n", lambda line: line.startswith("value 2"))
    at = program.save_until(module, "def f():\n    return 3\n",
                            lambda line: line.startswith("value 3"))
    assert program.lines[at] == "value 3 lib 1", program.describe()
    program.interrupt()
    assert program.finish() == 0, program.describe()


def test_the_program_sees_the_environment_as_under_its_python(project, installed):
    project.file("where.py", WHERE)
    env = environment(project.home, no_pythonpath())
    plain = installed.run_python("where.py", env=env, cwd=project.root)
    engine = subprocess.run([installed.script, "run", "where.py"], env=env, cwd=project.root,
                            capture_output=True, text=True, timeout=60)
    assert engine.returncode == 0, engine.stderr
    seen = json.loads(engine.stdout.splitlines()[-1])
    assert seen == json.loads(plain.stdout)
    assert seen["prefix"] == str(installed.folder)
    assert seen["executable"] == str(installed.python)


def test_an_editable_install_links_the_build_extension_into_the_sources(project, tmp_path):
    # A copy of the clone's packaging and launcher sources, so the test leaves the clone alone.
    clone = tmp_path / "clone"
    shutil.copytree(SOURCE / "python", clone / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    for name in PACKAGING_FILES:
        shutil.copy(SOURCE / name, clone / name)
    venv = make_environment(project.root / ".venv", "--system-site-packages")
    pip_install(venv, project.home, "-e", clone)
    out = venv.run_python("-c", "import os, tolvane.tolcore as t\n"
                               "print(t.__file__)\nprint(os.path.realpath(t.__file__))",
                         env=environment(project.home, no_pythonpath()))
    assert out.stdout.split() == [str(clone / "python" / "tolvane" / EXTENSION),
                                  str(BUILD / "python" / "tolvane" / EXTENSION)]
    project.file("where.py", WHERE)
    engine = subprocess.run([venv.script, "run", "where.py"], cwd=project.root,
                            env=environment(project.home, no_pythonpath()), capture_output=True,
                            text=True, timeout=60)
    assert engine.returncode == 0, engine.stderr
    assert json.loads(engine.stdout.splitlines()[-1])["prefix"] == str(venv.folder)


def declared_dependencies():
    """The distribution names of pyproject.toml's run-time dependencies."""
    project = tomllib.loads((SOURCE / "pyproject.toml").read_text())["project"]
    return [re.match(r"[A-Za-z0-9._-]+", entry).group() for entry in project["dependencies"]]


@pytest.mark.parametrize("present, missing", [
    ([], declared_dependencies()),
    (["watchdog"], [name for name in declared_dependencies() if name != "watchdog"]),
], ids=["none present", "watchdog present"])
def test_a_missing_dependency_is_one_red_line_and_exit_code_1(project, tmp_path, present,
                                                              missing):
    venv = make_environment(tmp_path / "bare")
    # The package on PYTHONPATH; a present dependency is a stand-in package beside it.
    extra = tmp_path / "extra"
    for name in present:
        write(extra / name / "__init__.py", "")
    project.file("app.py", "print('the program ran')\n")
    program = project.run("app.py", command=[venv.python, "-m", "tolvane", "run"], env={
        "PYTHONPATH": f"{BUILD / 'python'}:{extra}", "ZT_PRINTLOGO": "True"})
    assert program.finish() == 1, program.describe()
    assert program.lines == []
    [line] = [line for line in program.err if line.strip()]
    [text] = red_parts(line)
    for name in missing:
        assert name in text
    for name in present:
        assert name not in text
    assert f"{venv.python} -m pip install {' '.join(missing)}" in text
    assert "--system-site-packages" in text
