"""The anonymiser and its word lists."""
import os
import pathlib

import pytest

from tolvane.tolcore.diagnostics import test_context as tc
from tolvane.tolcore.utils import anonymizer as module
from tolvane.tolcore.utils import word_lists

ORIGINAL_FACTORY = tc.test_context


@pytest.fixture
def anon():
    return module.Anonymizer()


def test_word_lists():
    assert len(word_lists.CAKE_WORDS) == 20 and len(word_lists.WORDS) == 2000
    words = word_lists.ALIAS_WORDS
    assert len(words) == 2020 and words[:20] == word_lists.CAKE_WORDS
    assert (words[0], words[19], words[20], words[31]) == ("cakeshop", "gin", "censoriously",
                                                           "cranking")
    assert all(w == w.lower() and 1 <= len(w) <= 18 for w in words)


def test_names_get_stable_aliases_in_order(anon):
    assert anon.anonymize_name("alpha") == "cakeshop"
    assert anon.anonymize_name("beta") == "cake"
    assert anon.anonymize_name("alpha") == "cakeshop" and len(anon.aliases) == 2
    anon.clear()
    assert anon.anonymize_name("beta") == "cakeshop"


def test_aliases_wrap_around_the_word_list(anon):
    aliases = [anon.anonymize_name(f"n{i}") for i in range(4042)]
    assert aliases[2020] == "cakeshop1" and aliases[2039] == "gin1" and aliases[4041] == "cake2"


@pytest.mark.parametrize("name", ["__init__", "__", "*args", "**kwargs", "~", "~user"])
def test_exempt_names(anon, name):
    assert anon.anonymize_name(name) == name and anon.aliases == {}


@pytest.mark.parametrize("name", ["__private", "_single", "plain"])
def test_aliased_names(anon, name):
    assert anon.anonymize_name(name) == "cakeshop"


def test_changed_keep_patterns_are_matched_with_re(anon):
    anon.KEEP_PATTERNS = [r"keep_\d"]
    assert anon.anonymize_name("keep_1") == "keep_1"
    assert anon.anonymize_name("*args") == "cakeshop"


def test_dotted_names(anon):
    assert anon.anonymize_dotted("pkg.__init__.func") == "cakeshop.__init__.cake"
    assert anon.anonymize_dotted(".rel") == "crepe.matcha"
    assert anon.anonymize_dotted("pkg") == "cakeshop"


def test_paths(anon):
    assert anon.anonymize_path("/home/u/proj/app/views.py") == "/cakeshop/cake/crepe/matcha/coffee.py"
    assert anon.anonymize_path(pathlib.Path("/home/u/proj/app/models.py")) == (
        "/cakeshop/cake/crepe/matcha/meringue.py")
    assert anon.anonymize_path("/x/__init__.py") == "/chocolate/__init__.py"
    assert anon.anonymize_path("/archive.tar.gz") == "/cocoa.gz"
    assert anon.aliases["archive.tar"] == "cocoa"
    assert anon.anonymize_path("/.venv/lib") == "/coconut/icing"
    assert anon.aliases[".venv"] == "coconut"
    assert anon.anonymize_path("/") == "/"


def test_relative_paths_keep_their_first_component(anon):
    assert anon.anonymize_path("pkg/mod.py") == "/cakeshop/cake.py"


def test_text_replacements(anon, monkeypatch, tmp_path):
    home = tmp_path / "u"
    project = home / "proj"
    project.mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(project)
    text = f"{project}/x.py {home}/other/y.py {home}/project2"
    assert anon.anonymize_text(text) == "<cwd>/x.py <home>/other/y.py <cwd>ect2"
    import tolvane
    package_folder = os.path.dirname(tolvane.__file__)
    assert anon.anonymize_text(f'File "{package_folder}/__main__.py"') == (
        'File ".../tolvane/__main__.py"')


@pytest.mark.parametrize("which", ["HOME", "cwd"])
def test_text_with_a_root_folder_keeps_its_separators(anon, monkeypatch, tmp_path, which):
    if which == "HOME":
        monkeypatch.setenv("HOME", "/")
    else:
        monkeypatch.chdir("/")
    assert anon.anonymize_text("/usr/lib/x.py") == "/usr/lib/x.py"


def test_mapping_and_list(anon):
    class Node:
        type_name = "Function"

        def __init__(self, name):
            self.name = name

        def describe_pretty(self):
            return "Update " + module.anonymizer.anonymize_dotted(self.name)

    assert anon.anonymize_mapping({"app.f": Node("f"), "app.C.m": Node("m")}) == [
        "cakeshop.cake: Function", "cakeshop.crepe.matcha: Function"]
    shared = module.anonymizer
    shared.clear()
    assert anon.anonymize_list([Node("a.b")]) == ["Update cakeshop.cake"]
    with pytest.raises(AttributeError):
        anon.anonymize_list([object()])


def test_failures_leave_the_table_alone(anon):
    with pytest.raises(TypeError):
        anon.anonymize_name(3)
    with pytest.raises(TypeError, match=r"^anonymize_name\(\) missing required argument 'name'$"):
        anon.anonymize_name()
    with pytest.raises(TypeError, match=r"^anonymize_dotted\(\) got an unexpected keyword"):
        anon.anonymize_dotted("a.b", sep=".")
    assert anon.aliases == {}


def test_switch_returns_inputs_unchanged(anon, monkeypatch):
    def switched_off():
        ctx = ORIGINAL_FACTORY()
        ctx.no_anonymize = True
        return ctx

    monkeypatch.setattr(tc, "test_context", switched_off)
    assert anon.anonymize_name("x") == "x" and anon.anonymize_dotted("a.b") == "a.b"
    assert anon.anonymize_path(pathlib.Path("/a/b.py")) == "/a/b.py"
    assert anon.anonymize_text(os.getcwd()) == os.getcwd()
    assert anon.aliases == {}


def test_shared_instance():
    assert isinstance(module.anonymizer, module.Anonymizer)
    assert module.Anonymizer.KEEP_PATTERNS == [r"\*+", "~"]
