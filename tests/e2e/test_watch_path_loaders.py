"""Modules that the program's import system loads by their path rather than through the folders
of sys.path: a package that an editable install's finder maps to a folder of the project (as
setuptools' finder does for a `package-dir` mapping), and a plugin loaded with
`importlib.util.spec_from_file_location`. Their saves reload as the other modules' do."""
import sys

import pytest

FINDER = """\
    import importlib.abc, importlib.util, pathlib, sys

    # What setuptools writes for `pip install -e` of a package whose folder is mapped
    # (package-dir = {"toolz" = "impl/tools"}): a finder on sys.meta_path.
    class EditableFinder(importlib.abc.MetaPathFinder):
        MAPPING = {"toolz": pathlib.Path("impl/tools").absolute()}

        def find_spec(self, fullname, path=None, target=None):
            folder = self.MAPPING.get(fullname)
            if folder is None:
                return None
            return importlib.util.spec_from_file_location(
                fullname, folder / "__init__.py", submodule_search_locations=[str(folder)])

    sys.meta_path.append(EditableFinder())
    """

APP = """\
    import importlib.util, sys, time
    import finder, toolz

    def load(name, path, enter):
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        if enter:
            sys.modules[name] = module
        spec.loader.exec_module(module)
        return module

    plugin = load("myplug", "plugins/plug.py", True)
    loose = load("loose", "plugins/loose.py", False)
    shown = None
    while True:
        plugin.calls.append(1)
        now = f"{toolz.tv()} {plugin.pv()} {loose.lv()}"
        if now != shown:
            shown = now
            print(now, len(plugin.calls) > 1, flush=True)
        time.sleep(0.02)
    """


def starts(text):
    return lambda line: line.startswith(text)


@pytest.fixture
def program(project):
    project.file("finder.py", FINDER)
    project.file("impl/tools/__init__.py", "def tv():\n    return 'toolz1'\n")
    project.file("plugins/plug.py", "calls = []\n\ndef pv():\n    return 'plug1'\n")
    project.file("plugins/loose.py", "def lv():\n    return 'loose1'\n")
    project.file("app.py", APP)
    program = project.run("app.py")
    program.wait_for(starts("toolz1 plug1 loose1"))
    yield program
    program.stop()


def test_modules_loaded_by_their_path_reload_and_keep_their_state(program, project):
    program.save_until(project.root / "impl/tools/__init__.py",
                       "def tv():\n    return 'toolz2'\n", starts("toolz2 plug1 loose1"))
    # The plugin keeps the calls the program recorded: only its function changed.
    program.save_until(project.root / "plugins/plug.py",
                       "calls = []\n\ndef pv():\n    return 'plug2'\n", "toolz2 plug2 loose1 True")
    program.save_until(project.root / "plugins/loose.py",
                       "def lv():\n    return 'loose2'\n", starts("toolz2 plug2 loose2"))
    program.interrupt()
    assert program.finish() == 0, program.describe()


def test_a_package_of_an_editable_finder_runs_with_dash_m(project):
    # The finder as `pip install --user -e` leaves it: a .pth file of the user's site folder
    # imports it at the interpreter's start, before the engine looks for the module to run.
    site = (project.home / ".local" / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}"
            / "site-packages")
    site.mkdir(parents=True)
    (site / "finder.py").write_text(
        __import__("textwrap").dedent(FINDER).replace('pathlib.Path("impl/tools").absolute()',
                                                      f"pathlib.Path({str(project.root / 'impl/tools')!r})"))
    (site / "__editable__.toolz-0.1.pth").write_text("import finder\n")
    init = project.file("impl/tools/__init__.py", "def tv():\n    return 'toolz1'\n")
    helper = project.file("impl/tools/helper.py", "def hv():\n    return 'h1'\n")
    project.file("impl/tools/__main__.py", """\
        import time, toolz
        from toolz import helper
        while True:
            print(toolz.tv(), helper.hv(), flush=True)
            time.sleep(0.02)
        """)
    program = project.run("-m", "toolz")
    program.wait_for("toolz1 h1")
    program.save_until(init, "def tv():\n    return 'toolz2'\n", "toolz2 h1")
    program.save_until(helper, "def hv():\n    return 'h2'\n", "toolz2 h2")
    program.interrupt()
    assert program.finish() == 0, program.describe()
