"""The file watcher's path filter and watches: watched and ignored globs, normalisation, roots."""
import os
import pathlib
from types import SimpleNamespace

import pytest

from tolvane.tolcore.watcher import BUILTIN_IGNORED_GLOBS, FileWatcher


def make_watcher(root, watched=("**/*.py",), ignored=()):
    config = SimpleNamespace(watched_paths=list(watched), ignored_paths=list(ignored))
    core = SimpleNamespace(root=pathlib.Path(root), config=config, source_index=None)
    return FileWatcher(core, callbacks=None)


@pytest.fixture
def project(tmp_path, monkeypatch):
    root = tmp_path / "proj"
    root.mkdir()
    monkeypatch.chdir(root)
    return root


def test_builtin_ignored_globs():
    assert BUILTIN_IGNORED_GLOBS == ("**/.*", ".**/*", "**/venv/*", "**/*~", "**/__pycache__",
                                     "**/tolvane_config.py")


@pytest.mark.parametrize("relative, watched", [
    ("pkg/a.py", True),
    ("../other/a.py", False),            # relative globs are anchored at the root
    (".env.py", False),                  # "**/.*": last name hidden
    ("pkg/.x.py", False),
    (".git/config", False),              # ".**/*": directly inside a hidden folder of the root
    ("pkg/.cache/a.py", True),
    ("venv/a.py", False),
    ("venv/lib/a.py", True),             # "*" does not cross a separator
    ("a.py~", False),
    ("pkg/__pycache__", False),
    ("pkg/__pycache__/m.cpython-311.pyc", True),
    ("sub/tolvane_config.py", False),
])
def test_ignored_globs_win_over_watched_ones(project, relative, watched):
    watcher = make_watcher(project, watched=["**/*.py", "**/*"])
    assert watcher.is_watched(project / relative) is watched


def test_globs_and_lists(project):
    watcher = make_watcher(project, ignored=["pkg/gen/**"])
    assert watcher.is_watched(pathlib.Path("pkg/a.py"))        # relative: against the cwd
    assert not watcher.is_watched(project / "pkg/gen/a.py")
    assert not watcher.is_watched(project / "page.html")
    watcher.add_watched_glob("**/*.html")
    assert watcher.is_watched(project / "templates/page.html")
    watcher.add_ignored_glob("templates/*")
    assert not watcher.is_watched(project / "templates/page.html")
    assert make_watcher(project, watched=["pkg/__star__.py"]).is_watched(project / "pkg/b.py")
    assert not make_watcher(project, watched=[]).is_watched(project / "a.py")


def test_the_watcher_copies_the_configuration_lists(project):
    watcher = make_watcher(project)
    watcher.core.config.watched_paths.append("**/*.txt")
    watcher.add_ignored_glob("x/*")
    assert watcher.watched_globs == ["**/*.py"]
    assert watcher.core.config.ignored_paths == []


def test_normalised_form(project):
    watcher = make_watcher(project)
    assert watcher.normalize_glob("**/*.py") == "start" + str(project) + "/**/*.py"
    assert watcher.normalize_glob("a/./../b/*.py") == "start" + str(project) + "/b/*.py"
    assert watcher.anchor_at_root(pathlib.PurePosixPath("a/b")) == pathlib.PurePosixPath(
        project, "a", "b")
    assert watcher.anchor_at_root(pathlib.Path("/x")) == pathlib.Path("/x")


def resolved_reference(root, glob):
    """The normalised text as anchoring and resolving the whole glob gives it."""
    path = pathlib.Path(glob.replace("*", "__star__"))
    if not path.is_absolute():
        path = type(path)(root, *path.parts)
    return "start/" + str(path.resolve()).replace("__star__", "*").lstrip("/")


def test_normalising_resolves_what_can_exist(project, tmp_path):
    (tmp_path / "data/lib").mkdir(parents=True)
    (project / "src/pkg").mkdir(parents=True)
    (project / "link").symlink_to(tmp_path / "data", target_is_directory=True)
    watcher = make_watcher(project)
    for glob in ["**/*.py", "link/**/*.py", "link/lib/*.py", "a/./b//*.py", "src/*/../lib/*.py",
                 "src/pkg/../*.py", "link/../*.py", str(project) + "/link/*", "//tmp/*", "**",
                 "", "*.py", "x/__star__.py", "../up/*.py", "src/pkg", "link/x*/../lib/*"]:
        assert watcher.normalize_glob(glob) == resolved_reference(project, glob), glob


@pytest.mark.parametrize("folder", ["app [copy]", "app*", "app?"])
def test_a_project_folder_named_like_a_pattern_is_its_own_path(tmp_path, monkeypatch, folder):
    root = tmp_path / folder
    (root / "lib").mkdir(parents=True)
    (tmp_path / "appx").mkdir()
    monkeypatch.chdir(root)
    watcher = make_watcher(root, watched=["**/*.py", "lib/mod[12].py"])
    assert watcher.is_watched(root / "app.py") and watcher.is_watched(root / "lib/m.py")
    # The built-in ignored globs hold there too; a folder that the name would match as a
    # pattern is not the project.
    assert not watcher.is_watched(root / "lib/.#m.py")
    assert not watcher.is_watched(root / "lib/__pycache__")
    assert not watcher.is_watched(tmp_path / "appx/m.py")
    # What follows the folder in a glob is still a pattern.
    watcher = make_watcher(root, watched=["lib/mod[12].py"])
    assert watcher.is_watched(root / "lib/mod1.py") and not watcher.is_watched(root / "lib/mod3.py")


def test_a_project_under_a_symbolic_link_is_watched(tmp_path, monkeypatch):
    data = tmp_path / "data"
    (data / "src").mkdir(parents=True)
    link = tmp_path / "link"
    link.symlink_to(data, target_is_directory=True)
    monkeypatch.chdir(link)
    watcher = make_watcher(link, watched=["src/**/*.py"])
    assert watcher.normalize_glob("src/**/*.py") == "start" + str(data) + "/src/**/*.py"
    # The path is resolved like the glob, so the glob that passes the link matches it.
    assert watcher.is_watched(link / "src/a.py")
    assert watcher.watch_roots() == [data / "src"]


def test_files_reached_through_links_are_judged_by_the_path_they_were_loaded_from(project,
                                                                                 tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    (data / "a.py").write_text("")
    (project / "pkg").symlink_to(data, target_is_directory=True)
    (project / "one.py").symlink_to(data / "a.py")
    (project / "hidden").symlink_to(project / ".hidden", target_is_directory=True)
    (project / ".hidden").mkdir()
    (project / "loop").symlink_to(project / "loop")
    watcher = make_watcher(project)
    assert watcher.is_watched(project / "pkg" / "a.py")
    assert watcher.is_watched(project / "one.py")
    assert watcher.is_watched(project / "hidden" / "b.py")
    # The real file lies outside the project: by itself it is not watched.
    assert not watcher.is_watched(data / "a.py")
    # A link that loops is judged as it is written, without an error.
    assert watcher.is_watched(project / "loop" / "x.py")
    assert not watcher.is_watched(project / "loop" / ".x.py")


def test_a_path_is_judged_alike_as_text_and_as_path(project, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    (project / "pkg").symlink_to(data, target_is_directory=True)
    spellings = ["a.py", "/a.py", "//a.py", "./a.py", "a.py/", "x/../a.py", ".a.py", "pkg/a.py",
                 "pkg/./b.py", "pkg//b.py", "pkg/../a.py", "__pycache__/a.py", "caf\u00e9.py",
                 "bad\udcff.py"]
    texts = [f"{project}/{spelling}" for spelling in spellings] + ["a.py", str(data / "a.py")]
    judges = [make_watcher(project) for _ in range(3)]
    for text in texts:
        answers = [judge.is_watched(form) for judge, form in
                   zip(judges, [text, pathlib.Path(text), pathlib.PurePath(text)])]
        assert answers in ([True] * 3, [False] * 3), text
    aliases = [judge._path_filter._aliases for judge in judges]
    assert aliases[0] == aliases[1] == aliases[2]


def test_watch_roots(project):
    (project / "src").mkdir()
    (project / "src/main.py").write_text("")
    globs = ["**/*.py", "/opt/lib/**/*.py", "src/main.py", "docs/*.md", "src/*/lib/*.py",
             "**/templates/*.html", "**/*.py"]
    watcher = make_watcher(project, watched=globs)
    assert watcher.watch_roots() == [project, pathlib.Path("/opt/lib"), project / "src",
                                     project / "docs", project / "src", project, project]


def test_globs_with_one_root_share_one_watch_and_nested_roots_get_two(project):
    (project / "pkg").mkdir()

    def watches(globs):
        watcher = make_watcher(project, watched=globs)
        assert watcher.observer is None         # made by the start, on a thread of its own
        watcher.start()
        assert watcher.observer_ready.wait(10)
        count = len(watcher.observer.emitters)
        watcher.stop()
        return count

    assert watches(["**/*.py", "**/*.txt"]) == 1
    assert watches(["**/*.py", "pkg/**/*.py"]) == 2


def test_a_bad_glob_is_one_red_line_and_is_left_out(project, capfd):
    watcher = make_watcher(project, ignored=["[z-a]", "pkg/*"])
    err = capfd.readouterr().err
    assert err.count("[z-a]") == 1 and "ignored paths" in err and "not valid" in err
    assert watcher.is_watched(project / "a.py")
    assert not watcher.is_watched(project / "pkg/a.py")      # the globs after it still apply
    assert not watcher.is_watched(project / ".a.py")
    watcher.add_watched_glob("[")                             # a literal "[": valid
    watcher.add_watched_glob("**/[9-0].txt")
    assert not watcher.is_watched(project / "5.txt")
    assert capfd.readouterr().err.count("[9-0]") == 1


def test_identity_and_stop(project):
    first, second = make_watcher(project), make_watcher(project)
    assert hash(first) == hash(second) == hash(project)
    assert first == first and first != second
    first.stop(2, None)        # a signal handler's arguments are accepted and ignored
    second.stop()
