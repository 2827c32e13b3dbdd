"""The import hooks: the import function that announces modules, and the file finders that hand
the project's files to the watched source loader. Each test installs them in a child process."""
import sysconfig
import textwrap

import pytest

PRELUDE = textwrap.dedent("""\
    import builtins, sys, types
    from tolvane.tolcore.core import import_hooks as ih

    announced = []
    class Integrations:
        def on_import(self, module):
            announced.append(module.__name__)
            if module.__name__ == "failing_announcement":
                raise RuntimeError("integration failure")
    # What the hooks and the logger read of an engine; no file is watched.
    builtins.__zt_core__ = types.SimpleNamespace(
        integrations=Integrations(),
        path_filter=types.SimpleNamespace(is_watched=lambda path: False),
        is_ready=lambda: False, run=None, on_exit=lambda: None)

    def finder_for(folder):
        import importlib.machinery
        sys.path_importer_cache.pop(folder, None)
        return importlib.machinery.PathFinder._path_importer_cache(folder)

    def watched_first(folder):
        return finder_for(folder)._loaders[0][1] is ih.WatchedSourceLoader
    """)


def run(python, tmp_path, code, env=None):
    done = python(PRELUDE + textwrap.dedent(code), cwd=tmp_path,
                  env={"ZT_CRASHREPORTDSN": "http://key@127.0.0.1:9/1", **(env or {})})
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_installing_replaces_the_file_finder_hook_in_place_once(python, tmp_path):
    lines = run(python, tmp_path, """\
        before = list(sys.path_hooks)
        ih.install_import_hooks()
        ih.install_import_hooks()
        ih.restore_import()
        print(builtins.__import__ is ih.saved_import)
        ih.install_import_hooks()
        print(builtins.__import__ is ih.import_hook, ih.hooks_installed)
        print(len(sys.path_hooks) == len(before), sys.path_hooks[0] is before[0],
              sys.path_hooks[1].__name__)
        """)
    assert lines == ["True", "True True", "True True wrapped_path_hook"]


def test_failures_pass_through_the_hooks_as_the_import_system_gave_them(python, tmp_path):
    # A path entry the file finder does not serve keeps its ImportError (the import system then
    # tries the next entry); a failed import keeps its own exception, traceback and all.
    (tmp_path / "a_file").write_text("")
    (tmp_path / "broken.py").write_text("import no_such_module_here\n")
    lines = run(python, tmp_path, """\
        ih.install_import_hooks()
        try:
            sys.path_hooks[1]("a_file")
        except ImportError as error:
            print("ImportError", type(error).__name__)
        sys.path[:0] = ["a_file", "."]
        try:
            import broken
        except ModuleNotFoundError as error:
            print(error.name, error.__traceback__.tb_next is not None)
        import json
        print(json.__name__)
        """)
    assert lines == ["ImportError ImportError", "no_such_module_here True", "json"]


# The installation scheme's folders of library code, as sysconfig names them.
SCHEME_KEYS = ["stdlib", "platstdlib", "purelib", "platlib"]


def test_library_folders_are_real_prefixes_not_substrings(python, tmp_path):
    for name in ("project", "python3-work", "site-packages-notes"):
        (tmp_path / name).mkdir()
    lines = run(python, tmp_path, f"""\
        ih.install_import_hooks()
        for folder in ["project", "python3-work", "site-packages-notes"]:
            print(folder, watched_first(str(sys.argv and __import__("os").path.abspath(folder))))
        for folder in {[sysconfig.get_paths()[key] for key in SCHEME_KEYS]!r}:
            print("library", watched_first(folder))
        """)
    assert lines == ["project True", "python3-work True", "site-packages-notes True",
                     *["library False"] * 4]


def test_the_source_file_wins_over_an_extension_of_the_same_name(python, tmp_path):
    (tmp_path / "twin.py").write_text("kind = 'source'\n")
    suffix = __import__("importlib.machinery").machinery.EXTENSION_SUFFIXES[0]
    (tmp_path / f"twin{suffix}").write_bytes(b"not an extension")
    lines = run(python, tmp_path, """\
        sys.path.insert(0, ".")
        ih.install_import_hooks()
        import twin
        print(twin.kind, type(twin.__loader__).__name__)
        """)
    assert lines == ["source WatchedSourceLoader"]


def test_a_file_loaded_by_its_path_gets_the_watched_loader_for_its_source(python, tmp_path):
    # spec_from_file_location, as an editable install's finder and a plugin loader call it: a
    # source file gets the watched source loader, other files keep their own loaders.
    (tmp_path / "plugin.py").write_text("kind = 'plugin'\n")
    suffix = __import__("importlib.machinery").machinery.EXTENSION_SUFFIXES[0]
    lines = run(python, tmp_path, """\
        import importlib.util
        def loader_of(name):
            return type(importlib.util.spec_from_file_location("m", name).loader).__name__
        print(loader_of("plugin.py"))
        ih.install_import_hooks()
        ih.install_import_hooks()
        print(loader_of("plugin.py"), loader_of("cached.pyc"), loader_of("native%s"))
        spec = importlib.util.spec_from_file_location("plugin", "plugin.py")
        plugin = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(plugin)
        print(plugin.kind, isinstance(spec.loader, importlib.machinery.SourceFileLoader))
        """ % suffix)
    assert lines == ["SourceFileLoader",
                     "WatchedSourceLoader SourcelessFileLoader ExtensionFileLoader",
                     "plugin True"]


def test_imports_are_announced_unless_they_are_the_engines_own(python, tmp_path):
    # What one import statement announces last is the module that it returns (modules that its
    # own execution imports come before).
    lines = run(python, tmp_path, """\
        sys.modules["nameless"] = types.SimpleNamespace()
        sys.modules["failing_announcement"] = types.ModuleType("failing_announcement")
        import json
        ih.install_import_hooks()
        for statement in ["import os.path", "from os import path", "import json", "import json",
                          "import nameless", "import tolvane.tolcore.config"]:
            announced.clear()
            exec(statement, {})
            print(statement, announced[-1:])
        # An integration that fails is reported; the import itself succeeds.
        import failing_announcement
        print("failing_announcement" in announced, failing_announcement.__name__)
        """)
    assert lines == ["import os.path ['os']", "from os import path ['os']",
                     "import json ['json']", "import json ['json']", "import nameless []",
                     "import tolvane.tolcore.config ['tolvane']", "True failing_announcement"]


def test_without_an_engine_nothing_is_announced_and_files_load_as_usual(python, tmp_path):
    (tmp_path / "plain.py").write_text("value = 1\n")
    lines = run(python, tmp_path, """\
        del builtins.__zt_core__
        sys.path.insert(0, ".")
        ih.install_import_hooks()
        import plain, json
        print(plain.value, type(plain.__loader__).__name__, announced)
        """)
    assert lines == ["1 WatchedSourceLoader []"]


def test_the_stand_in_for_main_answers_as_the_plain_text_and_enters_once(python, tmp_path):
    # It stands in the main tests' "__main__" constant: the module's __name__ is the left side.
    lines = run(python, tmp_path, """\
        import copy, logging, pickle
        from tolvane.tolcore.utils.logger_module import logger
        records = []
        class Out(logging.Handler):
            def emit(self, record):
                records.append((record.msg, sorted(record.data)))
        logger.inner_logger.addHandler(Out())
        processed = []
        module = types.SimpleNamespace(
            path="app.py",
            keeps_source=False,
            module_node=types.SimpleNamespace(process=lambda: processed.append(len(records))))
        stand_in = ih.WatchedMainModuleName("__main__", module)
        other = ih.WatchedMainModuleName("__main__", module)
        print(stand_in == other, processed, stand_in.entered)
        name = "__main__"
        print(name == stand_in, stand_in == name, "x" == stand_in, name in (stand_in,),
              name in frozenset({stand_in}), name != stand_in, stand_in == 1,
              stand_in.__class__ is str, hash(stand_in) == hash(name),
              type(pickle.loads(pickle.dumps(stand_in))) is str, type(copy.copy(stand_in)) is str)
        print(processed, stand_in.entered, stand_in.module, records)
        """)
    assert lines == ["True [] False",
                     "True True False True True False False True True True True",
                     "[0] True None [('Entering __main__', ['file'])]"]