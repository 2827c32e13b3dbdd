"""The glob matcher: the pattern language of watched and ignored paths, its expressions and cache."""
import re

import pytest

from tolvane.tolcore.watcher import globmatch
from tolvane.tolcore.watcher.globmatch import _version, pathutils, translation
from tolvane.tolcore.watcher.globmatch import glob_match

# pattern, paths it matches, paths it does not
LANGUAGE = [
    ("", ["", "/"], ["a"]),
    ("**", ["a", "a/b", "/"], [""]),
    ("a/**", ["a/b", "a/b/c"], ["a", "a/"]),
    ("**/*.py", ["x.py", "a/b/x.py", "/x.py"], ["x.pyc", "a/x.py/y"]),
    ("**/foo.py", ["foo.py", "a/foo.py"], ["xfoo.py", "a/xfoo.py"]),
    ("a/**/b", ["a/b", "a/x/y/b"], ["a/xb"]),
    ("a**b", ["ab", "axb"], ["ax/b"]),
    ("a/*.py", ["a/.py", "a/x.py", "a/x.py/"], ["a/b/x.py", "a/x.pyc", "a/x.py//"]),
    ("a?c", ["ac", "abc"], ["abbc", "a/c"]),
    ("a/", ["a/", "a//"], ["a"]),
    ("a//b", ["a/b"], ["a//b"]),
    ("/a", ["//a"], ["/a"]),
    ("/", ["/", "//"], [""]),
    ("./a", ["./a"], ["a"]),
    ("[!a]x", ["bx", "/x"], ["ax"]),
    ("[^a]", ["^", "a"], ["b"]),
    ("[]a]", ["]", "a"], ["b"]),
    ("[!]a]", ["b", "x"], ["]", "a"]),
    ("[a", ["[a"], ["a"]),
    ("[]", ["[]"], ["]"]),
    ("[!]", ["[!]"], ["!"]),
    ("[\\]", ["\\"], ["]"]),
    ("[!/]", ["[!/]"], ["a"]),
    ("a[[]b][*]", ["a[b]*"], ["ab]*", "a[b]x"]),   # glob.escape("a[b]*")
    ("a.b", ["a.b"], ["axb"]),
    ("A.py", ["A.py"], ["a.py"]),
    ("a.py", ["a.py"], ["a.py\n"]),
]


@pytest.mark.parametrize("pattern, matching, other", LANGUAGE)
def test_pattern_language(pattern, matching, other, recwarn):
    for path in matching:
        assert glob_match(path, [pattern]), path
    for path in other:
        assert not glob_match(path, [pattern]), path
    # No pattern is a regular expression that the library warns of (a nested set).
    assert [str(w.message) for w in recwarn] == []


@pytest.mark.parametrize("pattern, expression", [
    ("a/*.py", r"(?s:a[/][^/]*\.py[/]?)\Z"),
    ("**/*.py", r"(?s:.*((?<=([/]))|(?<=(\A)))[^/]*\.py[/]?)\Z"),
    ("a/**/b", r"(?s:a[/].*((?<=([/]))|(?<=(\A)))b[/]?)\Z"),
    ("a/**", r"(?s:a[/].+([/]?.*)?)\Z"),
    ("**", r"(?s:.+([/]?.*)?)\Z"),
    ("", r"(?s:[/]?)\Z"),
    ("[!a]x", r"(?s:[^a]x[/]?)\Z"),
    ("[^a]", r"(?s:[\^a][/]?)\Z"),
    ("[a", r"(?s:\[a[/]?)\Z"),
    ("[[]", r"(?s:[\[][/]?)\Z"),
    ("/a", r"(?s:/[/]a[/]?)\Z"),
])
def test_expressions(pattern, expression):
    assert translation.translate_glob(pattern) == expression


def test_subentries_match_lets_anything_follow_the_last_part():
    assert translation.translate_glob("a/b", True) == r"(?s:a[/]b([/]?.*)?)\Z"
    for path in ["a/b", "a/b/c", "a/bc"]:
        assert glob_match(path, ["a/b"], subentries_match=True)
    assert glob_match("a/x.pyc", ["a/*.py"], subentries_match=True)
    assert translation.translate_glob("a/**", True) == translation.translate_glob("a/**")


def test_pieces_and_constants():
    assert pathutils.SEPARATORS == "/"
    assert translation.os_sep_class == "[/]"
    assert translation.double_start_re == r".*((?<=([/]))|(?<=(\A)))"
    assert translation.translate_glob_part("**") == translation.double_start_re
    assert translation.translate_glob_part("*.py") == r"[^/]*\.py"
    assert translation.join_translated(["a", "b"], "[/]", False) == "a[/]b[/]?"
    assert (globmatch.__all__, globmatch.__version__) == (["glob_match", "__version__"], "2.0.0")
    assert _version.version_info == (2, 0, 0)


@pytest.mark.parametrize("path, parts", [
    ("a/b/c", ("a", "b", "c")),
    ("/a/b", ("/", "a", "b")),
    ("a/b/", ("a", "b", "")),
    ("", ("",)),
    ("//a", ("//", "a")),
    ("a//b", ("a", "b")),
    (b"/a/b", (b"/", b"a", b"b")),
])
def test_explode_path(path, parts):
    assert pathutils.explode_path(path) == parts
    assert tuple(pathutils.iexplode_path(path)) == parts


def test_first_match_decides_and_later_globs_are_not_compiled():
    assert not glob_match("a.py", [])
    # "[z-a]" cannot compile: reaching it would raise.
    assert glob_match("a.py", ["*.txt", "*.py", "[z-a]"])
    with pytest.raises(re.error):
        glob_match("a.py", ["*.txt", "[z-a]", "*.py"])


def test_a_pattern_that_fails_to_compile_is_not_cached():
    for _ in range(2):
        with pytest.raises(re.error):
            translation.compile_pattern("[z-a]")


def test_byte_string_patterns_match_byte_string_paths_only():
    assert glob_match(b"a/x.py", [b"a/*.py"])
    assert glob_match("caf\xe9/x".encode("latin-1"), ["caf\xe9/*".encode("latin-1")])
    with pytest.raises(TypeError):
        glob_match("a/x.py", [b"a/*.py"])
    with pytest.raises(TypeError):
        glob_match(b"a/x.py", ["a/*.py"])


def test_cache_keeps_the_last_256_patterns_apart_by_kind():
    first = translation.compile_pattern("cached/*.py")
    assert translation.compile_pattern("cached/*.py") is first
    assert translation.compile_pattern(b"cached/*.py") is not first
    assert translation.compile_pattern("cached/*.py", True) is not first
    for i in range(256):
        translation.compile_pattern(f"filler/{i}/*")
    assert translation.compile_pattern("cached/*.py") is not first


def test_undecodable_file_names_match():
    name = b"caf\xff.py".decode("utf-8", "surrogateescape")
    assert glob_match("a/" + name, ["a/*.py"])
    assert glob_match("a/" + name, ["a/" + name])


@pytest.mark.filterwarnings("ignore::FutureWarning")     # "possible nested set" of "[["
def test_matching_accepts_exactly_what_the_expression_accepts():
    # glob_match tests the literal start and end of a path before it runs the expression.
    import random
    rng = random.Random(7)
    pattern_chars, path_chars = "ab/.*?[]!^-\\", "ab/.^-]![\\"
    for _ in range(3000):
        pattern = "".join(rng.choice(pattern_chars) for _ in range(rng.randrange(7)))
        subentries = rng.random() < 0.2
        try:
            expression = re.compile(translation.translate_glob(pattern, subentries))
        except re.error:
            continue
        for _ in range(20):
            path = "".join(rng.choice(path_chars) for _ in range(rng.randrange(8)))
            expected = expression.match(path) is not None
            assert glob_match(path, [pattern], subentries) is expected, (pattern, path)


def test_patterns_of_whole_parts_match_as_their_expression():
    # Patterns without a class are matched without their expression: "**" parts, runs of
    # separators, characters beyond ASCII and line breaks, against the same paths.
    import random
    rng = random.Random(11)
    pieces, path_pieces = ["a", "b", "/", "**", "**/", "*", "?", ".", "\xe9"], ["a", "b", "/",
                                                                              ".", "\xe9", "\n"]
    for _ in range(2000):
        pattern = "".join(rng.choice(pieces) for _ in range(rng.randrange(7)))
        subentries = rng.random() < 0.3
        expression = re.compile(translation.translate_glob(pattern, subentries))
        for _ in range(20):
            path = "".join(rng.choice(path_pieces) for _ in range(rng.randrange(9)))
            expected = expression.match(path) is not None
            assert glob_match(path, [pattern], subentries) is expected, (pattern, path)
