"""The house rules that a reader cannot see at a glance, checked over the C++ sources.

`check_tree(src)` returns every violation under a `src/` folder as `Violation(path, line, rule,
detail)`; run as a script (`python3 tests/python/source_rules.py [src]`) it prints them as
`path:line: rule (detail)` and exits 1 when there is one. Comments and the contents of string
literals are blanked before a rule looks at the code, so a comment that names a forbidden call is
no violation.
"""
import bisect
import dataclasses
import pathlib
import posixpath
import re
import sys

# Each folder under src/tolcore/ is a layer and includes only its own and lower layers. Of the
# files at the root, compat.hpp sits with pyutil at the bottom; package.* and module.cpp are the
# one composition point and may include anything.
LAYERS = [
    ("pyutil", "compat.hpp"),
    ("support",),
    ("settings",),
    ("utils",),
    ("code_tools",),
    ("public",),
    ("source_model",),
    ("source_index",),
    ("objects",),
    ("core",),
    ("watcher",),
    ("frame_reload",),
    ("cli",),
    ("debugger",),
    ("integrations",),
    ("api",),
    ("diagnostics",),
]
RANK = {name: rank for rank, names in enumerate(LAYERS) for name in names}
# Inside objects/ the same rule holds for its sublayers: the tree's base, the kind registry, then
# the kinds. The folder's own files (package.*, which composes the object model) lie above them.
OBJECTS_SUBLAYERS = [
    ("base",),
    ("type_registry",),
    ("values", "classes", "module"),
]
OBJECTS_RANK = {name: rank for rank, names in enumerate(OBJECTS_SUBLAYERS) for name in names}
COMPOSITION_POINT = {"package.cpp", "package.hpp", "module.cpp"}
# A lower layer calls a higher one only from its seam (objects/base/services.cpp,
# code_tools/cache_services.cpp).
SEAM_SUFFIXES = ("services.hpp", "services.cpp")

RECURSION_GUARD = "src/tolcore/pyutil/recursion.hpp"
COMPAT_HEADER = "src/tolcore/compat.hpp"
ERRORS_PREFIX = "src/tolcore/pyutil/errors."

CPP_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".hh", ".cxx"}

RULES = {
    "recursion-guard": "Py_Enter/LeaveRecursiveCall outside pyutil::RecursionGuard",
    "python-source-exec": "Python source text executed from C++",
    "static-py-object": "a pybind11 object with static storage, destroyed after finalisation",
    "upward-include": "a layer includes a higher one outside its services seam",
    "interpreter-field": "an interpreter struct field read outside compat.hpp",
    "hand-written-raise": "PyErr_Set*/PyErr_Format followed by a throw, in place of pyutil::raise",
    "isinstance-on-values": "PyObject_IsInstance in the object tree, which reads a value's "
                            "__class__, in place of has_type",
}


@dataclasses.dataclass(frozen=True, order=True)
class Violation:
    path: str
    line: int
    rule: str
    detail: str = ""

    def __str__(self):
        shown = f"{self.path}:{self.line}: {self.rule}"
        return f"{shown} ({self.detail})" if self.detail else shown


# ------------------------------------------------------------------------------------------------
# Lexing: comments and literal contents blanked, offsets and lines kept.

LEXEMES = re.compile(
    r"(?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))"
    r'|(?<!\w)(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'
    r'|"(?P<string>(?:\\.|[^"\\\n])*)"?'
    # A quote after a word is a digit separator (1'000), not a character literal.
    r"|(?<!\w)(?:u8|u|U|L)?'(?P<char>(?:\\.|[^'\\\n])*)'?",
    re.S)


def _spaces(text):
    return re.sub(r"[^\n]", " ", text)


def blank(text, *, strings=True):
    """`text` with comments, and if `strings` the contents of string and character literals,
    replaced by spaces."""

    def replace(m):
        if m.group("comment") is not None:
            return _spaces(m.group(0))
        if not strings:
            return m.group(0)
        for group in ("raw", "string", "char"):
            if m.group(group) is not None:
                a, b = m.start(group) - m.start(), m.end(group) - m.start()
                whole = m.group(0)
                return whole[:a] + _spaces(whole[a:b]) + whole[b:]
        return m.group(0)

    return LEXEMES.sub(replace, text)


PREPROCESSOR = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)


def _without_preprocessor(code):
    return PREPROCESSOR.sub(lambda m: _spaces(m.group(0)), code)


class _Lines:
    def __init__(self, text):
        self.starts = [m.end() for m in re.finditer("\n", text)]

    def of(self, offset):
        return bisect.bisect_right(self.starts, offset) + 1


def _match_close(code, i, opening="(", closing=")"):
    """The offset just past the bracket that closes the one at `i`."""
    depth = 0
    for j in range(i, len(code)):
        if code[j] == opening:
            depth += 1
        elif code[j] == closing:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(code)


# ------------------------------------------------------------------------------------------------
# Rules that one pattern decides.

RECURSION_CALL = re.compile(r"\bPy_(?:Enter|Leave)RecursiveCall\b")
SOURCE_EXEC = re.compile(r"\b(?:(?:py|pybind11)::(?:exec|eval|eval_file)|PyRun_\w+)\b")
INTERPRETER_FIELD = re.compile(r"(?:->|\.)\s*(tp_version_tag|tp_dict|ob_item)\b")
SET_ERROR = re.compile(r"\b(PyErr_(?:SetString|SetNone|SetObject|Format))\s*\(")
THROW_SET = re.compile(r"\s*;\s*throw\s+(?:py|pybind11)::error_already_set\s*(?:\(\s*\)|\{\s*\})")
# The object tree meets the program's values, whose __class__ may raise (a proxy).
OBJECT_TREE = "src/tolcore/objects/"
IS_INSTANCE = re.compile(r"\bPyObject_IsInstance\b")


def _pattern_rules(rel, code):
    if rel != RECURSION_GUARD:
        for m in RECURSION_CALL.finditer(code):
            yield m.start(), "recursion-guard", m.group(0)
    for m in SOURCE_EXEC.finditer(code):
        yield m.start(), "python-source-exec", m.group(0)
    if rel != COMPAT_HEADER:
        for m in INTERPRETER_FIELD.finditer(code):
            yield m.start(), "interpreter-field", m.group(1)
    if not rel.startswith(ERRORS_PREFIX):
        # Only the set-and-throw pair: a fast method that sets the error and returns null is
        # how the C-API reports it.
        for m in SET_ERROR.finditer(code):
            if THROW_SET.match(code, _match_close(code, m.end() - 1)):
                yield m.start(), "hand-written-raise", f"{m.group(1)} + throw"
    if rel.startswith(OBJECT_TREE):
        for m in IS_INSTANCE.finditer(code):
            yield m.start(), "isinstance-on-values", m.group(0)


# ------------------------------------------------------------------------------------------------
# Static pybind11 objects: a variable with static (or thread) storage whose type owns a
# reference, so that its destructor runs after the interpreter is gone.

OWNING_TYPE = re.compile(
    r"\b(?:py|pybind11)::(?:object|str|bytes|bytearray|dict|list|tuple|set|frozenset|anyset|int_|"
    r"float_|bool_|none|ellipsis|slice|module_|module|function|cpp_function|type|iterable|iterator|"
    r"sequence|capsule|weakref|memoryview|buffer|args|kwargs|staticmethod|class_|enum_|exception|"
    r"error_already_set)\b")
SPECIFIERS = {"static", "thread_local", "inline", "const", "constexpr", "constinit", "extern",
              "mutable", "volatile"}
STRUCTURE = re.compile(r"[(){};]")
HEAD_END = re.compile(r"[=;{}(]")


def _owns(type_text):
    """Whether a declared type holds a reference itself: an owning pybind11 type that is not
    behind a pointer or a reference (leaked holders such as `*new py::object(...)` are fine)."""
    t = type_text.strip()
    if t.endswith(("*", "&")):
        return False
    for m in OWNING_TYPE.finditer(t):
        k = m.end()
        if t[k:].lstrip().startswith("<"):
            k = _match_close(t, t.index("<", k), "<", ">")
        if not t[k:].lstrip().startswith(("*", "&")):
            return True
    return False


def _scope_kind(head):
    """What a `{` opens, from the text of its statement up to the brace."""
    h = head.strip()
    if re.search(r"\bnamespace\b", h) or re.fullmatch(r'extern\s*"\s*"', h):
        return "namespace"
    h = re.sub(r"^template\s*<.*?>\s*", "", h, flags=re.S)
    if re.match(r"(?:typedef\s+)?(?:class|struct|union|enum)\b", h) and not re.search("[=(]", h):
        return "class"
    return "block"


def _statements(code):
    """(offset, scope kind) of every statement start. Every brace opens a scope, also inside
    parentheses (a lambda passed as an argument); a statement starts after `{`, `}`, and after
    `;` outside parentheses."""
    scopes = [("namespace", 0)]
    paren = 0
    statement = 0
    yield 0, "namespace"
    for m in STRUCTURE.finditer(code):
        c, i = m.group(0), m.start()
        if c == "(":
            paren += 1
            continue
        if c == ")":
            paren = max(0, paren - 1)
            continue
        if c == "{":
            scopes.append((_scope_kind(code[statement:i]), paren))
            paren = 0
        elif c == "}":
            if len(scopes) > 1:
                paren = scopes.pop()[1]
        elif paren:
            continue
        statement = i + 1
        yield statement, scopes[-1][0]


def _head(code, start):
    """The statement at `start` up to its first `=`, `;`, brace or `(` outside template
    brackets, and the offset of that terminator."""
    angle = 0
    j = start
    while True:
        m = HEAD_END.search(code, j)
        if not m:
            return code[start:], len(code)
        between = code[j:m.start()]
        angle += between.count("<") - between.count(">")
        j = m.end()
        if angle <= 0 or m.group(0) in ";{}":
            return code[start:m.start()], m.start()


def _static_declaration(code, start, scope):
    """(offset, detail) when the statement at `start` declares a variable of an owning pybind11
    type with static storage: static or thread_local anywhere, or any variable at namespace
    scope."""
    head, term = _head(code, start)
    if "::" not in head and "auto" not in head:
        return None
    text = re.sub(r"^\s*(?:(?:public|private|protected)\s*:)?\s*", "", head)
    offset = start + len(head) - len(text)
    words = text.split()
    specifiers = set()
    while words and words[0] in SPECIFIERS:
        specifiers.add(words.pop(0))
    if not specifiers & {"static", "thread_local"} and scope != "namespace":
        return None
    m = re.fullmatch(r"(.*?[\w>*&:])\s*\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?", " ".join(words))
    if not m or re.search(r"\b(?:using|typedef|namespace|return|friend|operator|template)\b",
                          m.group(1)):
        return None
    type_text, name = m.group(1), m.group(2)
    terminator = code[term] if term < len(code) else ";"
    if terminator == "(":
        # A function, defined or declared, unless a parenthesised initialiser in a block.
        after = code[_match_close(code, term):].lstrip()
        if scope != "block" or not after.startswith(";"):
            return None
    if re.fullmatch(r"(?:const\s+)?auto", type_text.strip()):
        init = code[term + 1:term + 200].lstrip() if terminator == "=" else ""
        if re.match(r"(?:py|pybind11)::(?!handle\b|detail\b)", init):
            return offset, f"{name} = {init.split('(')[0].strip()}(...)"
        return None
    if _owns(type_text):
        return offset, f"{' '.join(type_text.split())} {name}"
    return None


def _static_objects(code):
    code = _without_preprocessor(code)
    for start, scope in _statements(code):
        found = _static_declaration(code, start, scope)
        if found:
            yield found[0], "static-py-object", found[1]


# ------------------------------------------------------------------------------------------------
# Layering.

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)


def _layer(parts):
    """The layer of a path below src/tolcore (as parts); None for the composition point."""
    if len(parts) == 1 and parts[0] in COMPOSITION_POINT:
        return None
    return parts[0]


def _place(parts):
    """(rank, folder) of a path below src/tolcore (as parts). Ranks compare in the layer order;
    inside objects/ the sublayer's rank follows the folder's. The rank is None for the
    composition point (whose folder is None) and for a folder without place."""
    layer = _layer(parts)
    if layer not in RANK:
        return None, layer
    if layer != "objects":
        return (RANK[layer],), layer
    if len(parts) == 2:
        return (RANK[layer], len(OBJECTS_SUBLAYERS)), layer
    folder = f"objects/{parts[1]}"
    if parts[1] not in OBJECTS_RANK:
        return None, folder
    return (RANK[layer], OBJECTS_RANK[parts[1]]), folder


def _engine_file(name, own_parts):
    """An included file as parts below src/tolcore, or None when it is not the engine's."""
    if name.startswith("tolcore/"):
        return tuple(posixpath.normpath(name).split("/")[1:])
    relative = posixpath.normpath(posixpath.join(*own_parts[:-1], name) if own_parts[:-1] else name)
    if relative.startswith("../"):
        return None
    return tuple(relative.split("/"))


def _include_rules(own, text, known):
    """Upward includes of the file at `own` (parts below src/tolcore); `known` holds every
    engine file, so that a quoted include of a system header is not taken for one."""
    own_rank, own_folder = _place(own)
    if own_folder is None or own[-1].endswith(SEAM_SUFFIXES):
        return
    for m in INCLUDE.finditer(blank(text, strings=False)):
        target = _engine_file(m.group(1), own)
        if target is None or (not m.group(1).startswith("tolcore/") and target not in known):
            continue
        rank, folder = _place(target)
        shown = "/".join(target)
        if own_rank is not None and rank is not None:
            if rank > own_rank:
                yield m.start(), "upward-include", f"{own_folder} includes {shown}"
        elif folder is None:
            yield m.start(), "upward-include", f"{own_folder} includes {shown}"
        else:
            unplaced = own_folder if own_rank is None else folder
            yield m.start(), "upward-include", f"folder {unplaced} has no place in the layer order"


# ------------------------------------------------------------------------------------------------

def check_file(path, src, known=None):
    """Every violation in one C++ file under `src`."""
    path, src = pathlib.Path(path), pathlib.Path(src)
    rel = "src/" + path.relative_to(src).as_posix()
    text = path.read_text(encoding="utf-8", errors="replace")
    code = blank(text)
    found = list(_pattern_rules(rel, code)) + list(_static_objects(code))
    tolcore = src / "tolcore"
    if tolcore in path.parents:
        own = path.relative_to(tolcore).parts
        if known is None:
            known = {own}
        found += _include_rules(own, text, known)
    lines = _Lines(text)
    return [Violation(rel, lines.of(at), rule, detail) for at, rule, detail in found]


def check_tree(src):
    """Every violation in the C++ files under a `src` folder, sorted by path and line."""
    src = pathlib.Path(src)
    files = [p for p in sorted(src.rglob("*")) if p.suffix in CPP_SUFFIXES and p.is_file()]
    tolcore = src / "tolcore"
    known = {p.relative_to(tolcore).parts for p in files if tolcore in p.parents}
    found = []
    for path in files:
        found += check_file(path, src, known)
    return sorted(set(found))


def main(argv):
    src = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).parents[2] / "src"
    violations = check_tree(src)
    for v in violations:
        print(v)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
