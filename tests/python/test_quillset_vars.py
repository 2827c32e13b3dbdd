"""Settings variables and groups (quillset.vars), used through in-memory roots as a user would."""
import abc
import os
import stat
import typing
from typing import List, Optional, Union

import pytest

import tolvane.tolcore.quillset as qs
from tolvane.tolcore.quillset import vars as qv
from tolvane.tolcore.quillset import ctx as qc
from tolvane.tolcore.quillset import environ as qe
from tolvane.tolcore.quillset.exceptions import (ComputedVarError, NoTypeError, NoValueError,
                                                 UndefinedVarError, ValidationErrors,
                                                 WrongTypeError)


def typed_var(type_, value=None, optional=False, name="v"):
    var = qv.Var()
    var._type_, var._optional, var._value, var._name = type_, optional, value, name
    return var


class TestClassShape:
    def test_bases_and_abstract_final_var(self):
        assert qv.BaseVar.__bases__ == (abc.ABC, typing.Generic)
        assert qv.FinalVar.__bases__ == (qv.BaseVar, abc.ABC, typing.Generic)
        assert qv.VarGroup.__orig_bases__ == (qv.BaseVar[qv.VarType],)
        assert qv.VarType.__bound__ == typing.ForwardRef("FinalVar")
        assert qv.FinalVar._final is True and qv.__all__ == ["VarGroup"]
        assert qv.FinalVar.__abstractmethods__ == {"_init_value", "_get_errors", "_get_value",
                                                   "_set_value"}
        with pytest.raises(TypeError):
            qv.FinalVar()

        class Half(qv.FinalVar):
            def _init_value(self):
                return super()._init_value()

            def _get_errors(self):
                return super()._get_errors()

            _get_value = _set_value = _init_value

        half = Half()
        assert half._get_errors() == [] and half._value is None and half._ready is False
        with pytest.raises(NotImplementedError):
            half._init_value()


class TestVar:
    def test_default_factory_wins_and_runs_once(self):
        calls = []
        var = qv.Var(default=5, default_factory=lambda: calls.append(1) or 7)
        assert var._default == 7 and calls == [1]

        class Falsy:
            def __bool__(self):
                return False

            def __call__(self):
                raise AssertionError("called")

        assert qv.Var(default=3, default_factory=Falsy())._default == 3

    @pytest.mark.parametrize("value, expected", [(0, "d"), (False, "d"), ("", "d"), (3, 3)])
    def test_init_value_replaces_falsy_values_by_the_default(self, value, expected):
        var = qv.Var(default="d")
        var._value = value
        var._init_value()
        assert var._value == expected
        none = qv.Var()
        none._init_value()
        assert none._value is None

    @pytest.mark.parametrize("type_, text, expected", [
        (bool, "True", True), (bool, "true", False), (bool, "TRUE", False), (bool, "1", False),
        (bool, "yes", False), (bool, " True", False), (bool, "", False),
        (int, "12", 12), (float, "1", 1.0), (str, " any text ", " any text "),
    ])
    def test_from_str(self, type_, text, expected):
        result = typed_var(type_)._from_str(text)
        assert result == expected and type(result) is type_

    @pytest.mark.parametrize("type_, text, error", [
        (int, "1.5", ValueError), (None, "x", TypeError), (Union[int, str], "x", TypeError),
        (List[int], "x", TypeError)])
    def test_from_str_failures_propagate(self, type_, text, error):
        with pytest.raises(error):
            typed_var(type_)._from_str(text)

    @pytest.mark.parametrize("type_, value, optional, expected", [
        (None, 1, False, [NoTypeError]),
        (int, None, False, [NoValueError]),
        (int, None, True, []),
        (float, 1, False, [WrongTypeError]),
        (int, True, False, []),
        (List[int], "anything", False, []),
        (Union[int, str], 1.5, False, []),
        (int | str, 1.5, False, []),
    ])
    def test_errors(self, type_, value, optional, expected):
        errors = typed_var(type_, value, optional)._get_errors()
        assert [type(e) for e in errors] == expected
        if expected == [WrongTypeError]:
            assert errors[0].got_type is int and errors[0].type_ is float

    @pytest.mark.parametrize("type_, text", [(int | str, "int | str"), (int, "int")])
    def test_a_required_union_holding_none_is_reported(self, type_, text):
        (error,) = typed_var(type_, None, False)._get_errors()
        assert type(error) is NoValueError and f'value of type "{text}" for var' in str(error)


class TestComputed:
    def make_root(self, log, fget, fset=None):
        class Sub(qc.CtxGroup):
            c: int = qc.computed_ctx_var(fget, fset)

        class Root(qc.Ctx):
            sub = Sub()
            plain: int = qc.ctx_var(default=1)

        return Root("app")

    def test_getter_gets_the_root_and_sees_itself_as_a_variable(self):
        seen = []

        def fget(root):
            seen.append((root, root.sub.c))
            return 5

        root = self.make_root(seen, fget)
        assert root.sub.c == 5
        assert all(r is root for r, _ in seen)
        assert all(isinstance(inner, qc.ComputedCtxVar) for _, inner in seen)
        assert qv.VarGroup.__getattribute__(root.sub, "__dict__")["c"]._ready is True

    def test_setter_and_stored_value(self):
        stored = []
        root = self.make_root(None, lambda r: 1, lambda r, v: stored.append((r, v)))
        root.sub.c = 9
        var = root.sub.__dict__["c"]
        assert stored == [(root, 9)] and var._value == 1 and root.sub.c == 1
        plain = qc.ComputedCtxVar()
        plain._set_value(4)
        assert plain._value == 4 and plain._get_value() == 4

    def test_failing_getter_reports_error_and_becomes_ready_again(self):
        calls = []

        def fget(root):
            calls.append(1)
            if len(calls) > 1:
                raise KeyError("gone")
            return 1

        root = self.make_root(None, fget)
        var = root.sub.__dict__["c"]
        errors = root.errors
        assert [type(e) for e in errors] == [ComputedVarError]
        assert errors[0].var_name == "app.sub.c" and "KeyError('gone')" in str(errors[0])
        assert var._ready is True
        with pytest.raises(KeyError):
            root.sub.c
        assert var._ready is True  # a later read calls the getter again, not the variable object
        with pytest.raises(KeyError):
            root.sub.c

    def test_failing_setter_becomes_ready_again(self):
        def fset(root, value):
            raise RuntimeError("no")

        root = self.make_root(None, lambda r: 1, fset)
        with pytest.raises(RuntimeError):
            root.sub.c = 3
        assert root.sub.c == 1

    def test_interrupts_pass_through_validation(self):
        def fget(root):
            raise KeyboardInterrupt

        var = qv.ComputedMixin(fget)
        with pytest.raises(KeyboardInterrupt):
            var._get_errors()
        assert var._ready is True

    def test_validation_reads_the_getter_five_times_for_a_wrong_type(self):
        calls = []
        root = self.make_root(None, lambda r: calls.append(1) or "text")
        calls.clear()
        assert [type(e) for e in root.errors] == [WrongTypeError]
        assert len(calls) == 5


class TestGroup:
    def test_children_in_code_point_order_with_types(self):
        class G(qc.Ctx):
            b: int = qc.ctx_var(1)
            a: Optional[int] = qc.ctx_var()
            C: Union[int, str, None] = qc.ctx_var()
            d: Union[int, str] = qc.ctx_var()
            e: "int | None" = qc.ctx_var(1)
            f: int | None = qc.ctx_var()
            untyped = qc.ctx_var(3)
            annotated_only: int

        g = G()
        children = {c._name: c for c in g._children}
        assert [c._name for c in g._children] == ["C", "a", "b", "d", "e", "f", "untyped"]
        expect = {"C": (int, True), "a": (int, True), "b": (int, False),
                  "d": (Union[int, str], False), "e": ("int | None", False), "f": (int, True),
                  "untyped": (None, False)}
        assert {n: (c._type_, c._optional) for n, c in children.items()} == expect
        assert all(c._ready and c._root is g and c._parent is g for c in g._children)
        assert [(type(e), e.var_name) for e in g.errors] == [(NoValueError, ".d"),
                                                             (NoTypeError, ".untyped")]

    def test_inheritance_of_annotations_and_declarations(self):
        class Base(qc.Ctx):
            x: int = qc.ctx_var(1)
            y: int = qc.ctx_var(2)

        class Derived(Base):
            x: str = qc.ctx_var("new")

        d = Derived()
        assert d.x == "new" and d.y == 2
        assert d.__dict__["x"]._type_ is int  # the most basic class's annotation wins
        assert [type(e) for e in d.errors] == [WrongTypeError]

    @pytest.mark.parametrize("layout", ["plain", "mixin", "data_descriptor", "own_dict",
                                        "meta_getattribute"])
    def test_children_are_what_getattr_static_finds(self, layout):
        import inspect

        class Described(qc.CtxVar):
            def __get__(self, obj, owner=None):
                return self

            def __set__(self, obj, value):
                pass

        class Mixin:
            m: int = qc.ctx_var(3)

        class Meta(type(qc.Ctx)):
            def __getattribute__(cls, name):
                return super().__getattribute__(name)

        bases, namespace, meta = (qc.Ctx,), {"__annotations__": {"a": int}}, type(qc.Ctx)
        namespace["a"] = qc.ctx_var(1)
        if layout == "mixin":
            bases = (Mixin, qc.Ctx)
        elif layout == "data_descriptor":
            namespace["d"] = Described(2)
            namespace["__annotations__"]["d"] = int
        elif layout == "own_dict":
            namespace["__dict__"] = property(lambda self: {})
        elif layout == "meta_getattribute":
            meta = Meta
        g = meta("G", bases, namespace)()
        found = [inspect.getattr_static(g, n, None) for n in dir(g)]
        # The root finds itself under _root and skips it.
        assert g._children == [c for c in found if isinstance(c, qv.BaseVar) and c is not g]
        assert len(g._children) == (2 if layout in ("mixin", "data_descriptor") else 1)

    def test_copies_are_independent(self):
        shared = qc.ctx_var(default=[1])

        class G(qc.Ctx):
            one: list = shared
            two: list = shared

        g, h = G(), G()
        g.one.append(2)
        g.two = [9]
        assert g.one == [1, 2] and g.two == [9] and h.one == [1] and h.two == [1]
        assert shared._default == [1] and shared._ready is False and shared._name == ""
        assert g.__dict__["one"] is not h.__dict__["one"]

    def test_reads_and_assignments(self):
        class Inner(qc.CtxGroup):
            z: int = qc.ctx_var(1)

        class G(qc.Ctx):
            inner = Inner()
            x: int = qc.ctx_var(5)

        g = G("app")
        var = g.__dict__["x"]
        assert g.x == 5 and isinstance(g.inner, Inner) and g.inner.z == 1
        g.x = 6
        assert g.x == 6 and g.__dict__["x"] is var and var in g._children
        with pytest.raises(UndefinedVarError, match='Var grup "app.inner" does not have var "w"'):
            g.inner.w = 1
        assert "w" not in g.inner.__dict__
        with pytest.raises(AttributeError):
            g.missing
        replacement = Inner()
        g.inner = replacement
        assert g.inner is replacement and replacement not in g._children
        g._process = "shadowed"  # no name is special: an operation's name is shadowed
        assert g.__dict__["_process"] == "shadowed"

    def test_assignment_before_processing_replaces_the_declaration(self):
        class Inner(qc.CtxGroup):
            z: int = qc.ctx_var(1)
            y: int = qc.ctx_var(2)

        group = Inner()
        group.z = 7
        group.new_field = 1
        group._root = group
        group._process()
        assert [c._name for c in group._children] == ["y"] and group.z == 7

    def test_flat_order(self):
        class A(qc.CtxGroup):
            z: int = qc.ctx_var(1)

        class B(qc.CtxGroup):
            x: int = qc.ctx_var(1)

        class Root(qc.Ctx):
            c: int = qc.ctx_var(1)
            b: int = qc.ctx_var(1)
            a = A()

        class Root2(qc.Ctx):
            b = B()
            b_y: int = qc.ctx_var(1)

        assert [v._fullname for v in Root("zt")._flat] == ["zt.a.z", "zt.b", "zt.c"]
        assert [v._fullname for v in Root2("zt")._flat] == ["zt.b.x", "zt.b_y"]

    def test_getter_sees_earlier_values_and_later_variables(self):
        seen = {}

        class Root(qc.Ctx):
            a: int = qc.ctx_var(1)
            m: int = qc.computed_ctx_var(lambda r: seen.setdefault("m", (r.a, r.z)) and 0)
            z: int = qc.ctx_var(2)

        Root()
        assert seen["m"][0] == 1 and isinstance(seen["m"][1], qc.CtxVar)

    def test_validate_raises_all_errors_in_full_name_order(self):
        class Root(qc.Ctx):
            zeta: int = qc.ctx_var()
            alpha: float = qc.ctx_var(1)

        with pytest.raises(ValidationErrors) as info:
            Root("r").validate()
        assert [(type(e), e.var_name) for e in info.value.errors] == [
            (WrongTypeError, "r.alpha"), (NoValueError, "r.zeta")]

    def test_copy_from(self):
        class Inner(qc.CtxGroup):
            z: int = qc.ctx_var(1)

        class Root(qc.Ctx):
            inner = Inner()
            x: int = qc.ctx_var(1)

        class Small(qc.Ctx):
            inner = Inner()

        a, b = Root(), Root()
        b.x, b.inner.z = "raw", 3
        a.copy_from(b)
        assert a.x == "raw" and a.inner.z == 3
        c = Root()
        c.x = 8
        small = Small()
        small.inner.z = 4
        c.copy_from(small)
        assert c.inner.z == 4 and c.x == 8

        class Flipped(qc.Ctx):
            inner: int = qc.ctx_var(1)

        with pytest.raises(AttributeError):
            Root().copy_from(Flipped())


def test_full_names():
    class Ide(qc.CtxGroup):
        name: str = qc.ctx_var("n")

    class Root(qc.Ctx):
        ide = Ide()

    for root_name, expected in [("app", "app.ide.name"), ("", ".ide.name")]:
        var = Root(root_name).ide.__dict__["name"]
        assert var._fullname == expected and repr(var) == expected


class DumpedInner(qe.EnvGroup):
    pass


class Dumped(qe.Environ):
    inner = DumpedInner()
    a: bool = qe.env_var(True)
    b: float = qe.env_var(0.7)
    c: str = qe.env_var('say "hi"\nthere')


FULL_DISK_DUMP = """
import errno, os, resource, signal
import tolvane.tolcore.quillset.environ as qe

class Dumped(qe.Environ):
    c: str = qe.env_var("more text than the file may hold")

env = Dumped("zt")
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (16, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
try:
    env.dump(os.environ["TARGET"])
except OSError as e:
    print(errno.errorcode[e.errno])
"""


class TestDump:
    def test_format_folders_and_replacement(self, tmp_path):
        path = tmp_path / "new" / "deeper" / "env.txt"
        env = Dumped("zt")
        env.dump(str(path))
        assert path.read_text() == 'ZT_A="True"\nZT_B="0.7"\nZT_C="say "hi"\nthere"'
        path.write_text("old content that is longer than the new one " * 10)
        env.c = "x"
        env.inner._dump(path)  # any node writes the whole tree
        assert path.read_text() == 'ZT_A="True"\nZT_B="0.7"\nZT_C="x"'
        assert os.listdir(path.parent) == ["env.txt"]

    def test_empty_tree_writes_an_empty_file_with_the_usual_mode(self, tmp_path):
        class Empty(qe.Environ):
            pass

        Empty("e").dump(tmp_path / "e.txt")
        assert (tmp_path / "e.txt").read_bytes() == b""
        umask = os.umask(0)
        os.umask(umask)
        assert stat.S_IMODE((tmp_path / "e.txt").stat().st_mode) == 0o666 & ~umask

    def test_keeps_the_mode_of_the_file_it_replaces(self, tmp_path):
        path = tmp_path / "env.txt"
        path.write_text("x")
        path.chmod(0o600)
        Dumped("zt").dump(path)
        assert stat.S_IMODE(path.stat().st_mode) == 0o600

    def test_failure_leaves_no_file_and_keeps_an_existing_one(self, tmp_path):
        class Broken(qe.Environ):
            required: int = qe.env_var()

        broken = Broken("zt")
        with pytest.raises(ValidationErrors):
            broken.dump(tmp_path / "new.txt")
        assert not (tmp_path / "new.txt").exists()
        existing = tmp_path / "old.txt"
        existing.write_text("keep me")
        with pytest.raises(ValidationErrors):
            broken.dump(existing)
        assert existing.read_text() == "keep me"
        assert sorted(os.listdir(tmp_path)) == ["old.txt"]

    def test_unencodable_value_leaves_the_old_file(self, tmp_path):
        path = tmp_path / "env.txt"
        path.write_text("keep me")
        env = Dumped("zt")
        env.c = "\udcff"
        with pytest.raises(UnicodeEncodeError):
            env.dump(path)
        assert path.read_text() == "keep me" and os.listdir(tmp_path) == ["env.txt"]

    def test_a_failing_write_removes_its_temporary_file(self, tmp_path, python):
        # The file system refuses the write half-way: under a file-size limit write(2) fails with
        # EFBIG once the limit is reached. Set in a child, so that this process keeps its limits.
        path = tmp_path / "env.txt"
        path.write_text("keep me")
        out = python(FULL_DISK_DUMP, env={"TARGET": str(path)})
        assert out.returncode == 0, out.stderr
        assert out.stdout.split() == ["EFBIG"]
        assert path.read_text() == "keep me" and os.listdir(tmp_path) == ["env.txt"]

    def test_a_root_without_export_cannot_dump(self, tmp_path):
        class Root(qc.Ctx):
            x: int = qc.ctx_var(1)

        with pytest.raises(AttributeError):
            Root()._dump(tmp_path / "x" / "f")
        assert not (tmp_path / "x").exists()


FALLBACKS = """
import typing
del typing.get_args, typing.get_origin
from typing import Generic, Optional
import tolvane.tolcore.quillset as qs
assert typing.get_args(Generic) is Generic
assert typing.get_args(int) == () and typing.get_origin(int) is None
assert typing.get_origin(Optional[int]) is typing.Union

class Root(qs.Ctx):
    a: Optional[int] = qs.ctx_var()

var = Root().__dict__["a"]
print(var._type_.__name__, var._optional, Root().errors)
"""


def test_typing_fallbacks_are_installed_when_missing(python):
    out = python(FALLBACKS)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["int", "True", "[]"]


def test_installed_typing_functions_are_left_alone():
    import typing as t
    assert t.get_args.__module__ == "typing" and t.get_origin.__module__ == "typing"
