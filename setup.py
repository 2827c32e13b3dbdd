"""The extension `tolvane.tolcore` for setuptools, built by the project's CMake build.

The build folder is the clone's `build/` (or the folder `TOLVANE_BUILD` names): the one `make`
builds, reused as it is, so an install after `make test` compiles nothing again. Without it, it
is configured here as `make` configures it. The wheel takes the extension without its debug
information, which stays in the build folder's `.debug/`.

An editable install (`pip install -e .`) imports the package from `python/` and links the
extension there to the build folder's, so a rebuild is all a change of the C++ sources needs.
"""
import os
import pathlib
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.errors import SetupError

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = ROOT / (os.environ.get("TOLVANE_BUILD") or "build")


def run(command):
    try:
        subprocess.run([str(word) for word in command], check=True)
    except FileNotFoundError:
        raise SetupError(f"{command[0]} not found: building tolvane needs CMake, Ninja, a C++ "
                         "compiler and pybind11 (on Debian, bash scripts/setup.sh installs them)")
    except subprocess.CalledProcessError as e:
        raise SetupError(f"{' '.join(map(str, command))} failed with exit code {e.returncode}")


def built_extension(jobs):
    """Brings the build folder's extension up to date and returns its path."""
    if not (BUILD / "CMakeCache.txt").is_file():
        # The interpreter underneath a virtual environment: the build folder is the clone's,
        # shared with `make`, and outlives the environment.
        python = getattr(sys, "_base_executable", None) or sys.executable
        run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", f"-DPython_EXECUTABLE={python}"])
    run(["cmake", "--build", BUILD, "--target", "tolcore", *(["-j", jobs] if jobs else [])])
    built = BUILD / "python" / "tolvane" / ("tolcore" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not built.is_file():
        raise SetupError(f"{BUILD} builds no extension for this Python ({sys.executable}): "
                         "configure it for this one, or set TOLVANE_BUILD to another folder")
    return built


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built_extension(self.parallel)), str(target))

    def copy_extensions_to_source(self):
        for ext in self.extensions:
            name = self.get_ext_filename(self.get_ext_fullname(ext.name))
            link = ROOT / "python" / name
            if link.is_symlink() or link.exists():
                link.unlink()
            link.symlink_to(BUILD / "python" / name)


# setuptools' own work files (its build folder, the package's metadata) stay inside the CMake
# build folder, out of the sources.
WORK = BUILD / "setuptools"
WORK.mkdir(parents=True, exist_ok=True)
setup(ext_modules=[CMakeExtension("tolvane.tolcore")],
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}})
