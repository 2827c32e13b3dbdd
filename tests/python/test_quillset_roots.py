"""The environment, secret and in-memory roots of the settings library, and its package."""
import getpass
import json
import os
import subprocess
import sys
from typing import Optional, Union

import pytest

import tolvane.tolcore.quillset as qs
from tolvane.tolcore.quillset import ctx as qc
from tolvane.tolcore.quillset import environ as qe
from tolvane.tolcore.quillset import secrets as qsec
from tolvane.tolcore.quillset import vars as qv
from tolvane.tolcore.quillset.exceptions import (NoValueError, QuillsetError, RedefinedVarError,
                                                 ValidationErrors)

PACKAGE_NAMES = ["ctx_var", "Ctx", "computed_ctx_var", "CtxGroup", "env_var", "Environ",
                 "computed_env_var", "EnvGroup", "QuillsetError", "RedefinedVarError",
                 "WrongTypeError", "NoTypeError", "NoValueError", "ComputedVarError",
                 "UndefinedVarError", "ValidationErrors", "secret", "Secrets", "computed_secret",
                 "SecretsGroup"]


def test_package_surface():
    public = sorted(n for n in vars(qs) if not n.startswith("_")
                    and n not in ("ctx", "environ", "exceptions", "secrets", "vars"))
    assert public == sorted(PACKAGE_NAMES)
    assert qs.__path__ == [] and qs.__name__ == "tolvane.tolcore.quillset"
    for module, names in [(qe, ["env_var", "Environ", "computed_env_var", "EnvGroup"]),
                          (qsec, ["secret", "Secrets", "computed_secret", "SecretsGroup"]),
                          (qc, ["ctx_var", "Ctx", "computed_ctx_var", "CtxGroup"])]:
        assert module.__all__ == names and module.Group is qv.VarGroup
        assert all(getattr(qs, n) is getattr(module, n) for n in names)
    assert qe.ComputedEnvVar.__mro__[1:6] == (qv.ComputedMixin, qe.EnvVar, qv.Var, qv.FinalVar,
                                              qv.BaseVar)
    assert qsec.ComputedSecretVar.__mro__[1:4] == (qv.ComputedMixin, qsec.SecretVar, qv.Var)
    assert qc.CtxGroup.__orig_bases__ == (qv.VarGroup[qc.CtxVar],)


# --- environment ---------------------------------------------------------------------------

class Database(qe.EnvGroup):
    host: str = qe.env_var("localhost")
    port: int = qe.env_var(5432)
    user_name: Optional[str] = qe.env_var()


class Paths(qe.EnvGroup):
    home: str = qe.env_var("/h", raw=True)
    plugin_version: Optional[str] = qe.env_var()


class AppEnv(qe.Environ):
    debug: bool = qe.env_var(default=True)
    timeout: float = qe.env_var(default=0.7)
    label: str = qe.env_var(default_factory=lambda: "made")
    url: str = qe.computed_env_var(lambda root: "%s:%d" % (root.db.host, root.db.port))
    db = Database()
    paths = Paths(raw=True)


def build(monkeypatch, env, cls=AppEnv, name="my_app", load=True):
    for key in list(os.environ):
        if key.startswith(("MYAPP_", "PATHS_", "HOME", "ZT_")):
            monkeypatch.delenv(key)
    for key, value in env.items():
        monkeypatch.setenv(key, value)
    return cls(name, load=load)


class TestEnviron:
    def test_names_defaults_and_export(self, monkeypatch):
        app = build(monkeypatch, {})
        assert app.get_env_vars() == {
            "MYAPP_DB_HOST": "localhost", "MYAPP_DB_PORT": "5432", "MYAPP_DB_USERNAME": "None",
            "MYAPP_DEBUG": "True", "MYAPP_LABEL": "made", "HOME": "/h",
            "PATHS_PLUGINVERSION": "None", "MYAPP_TIMEOUT": "0.7", "MYAPP_URL": "localhost:5432"}
        assert [v._fullname for v in app._flat][:5] == [
            "home", "my_app.db.host", "my_app.db.port", "my_app.db.user_name", "my_app.debug"]
        assert app.errors == [] and app.validate() is None

    @pytest.mark.parametrize("env, attr, expected", [
        ({"MYAPP_TIMEOUT": "1.5"}, "timeout", 1.5),
        ({"MYAPP_TIMEOUT": ""}, "timeout", 0.7),
        ({"MYAPP_TIMEOUT": "None"}, "timeout", 0.7),
        ({"MYAPP_DEBUG": "False"}, "debug", False),
        ({"MYAPP_DEBUG": "true"}, "debug", False),
        ({"MYAPP_DEBUG": "1"}, "debug", False),
        ({"MYAPP_LABEL": "None"}, "label", "made"),
        ({"MYAPP_LABEL": "none"}, "label", "none"),
        ({"MYAPP_URL": "ignored"}, "url", "localhost:5432"),
        ({"MYAPP_DB_PORT": "6000", "MYAPP_DB_HOST": "db"}, "url", "db:6000"),
        ({"MYAPP_DB_USERNAME": "ann"}, "db.user_name", "ann"),
        ({"HOME": "/elsewhere", "MYAPP_PATHS_HOME": "/no"}, "paths.home", "/elsewhere"),
        ({"PATHS_PLUGINVERSION": "2"}, "paths.plugin_version", "2"),
    ])
    def test_reads_the_environment_once(self, monkeypatch, env, attr, expected):
        app = build(monkeypatch, env)
        value = app
        for part in attr.split("."):
            value = getattr(value, part)
        assert value == expected and type(value) is type(expected)
        for key in env:
            monkeypatch.setenv(key, "999")
        again = app
        for part in attr.split("."):
            again = getattr(again, part)
        assert again == expected

    def test_unconvertible_text_names_variable_and_type(self, monkeypatch):
        with pytest.raises(ValueError, match='"MYAPP_DB_PORT" cannot be read as "int"') as info:
            build(monkeypatch, {"MYAPP_DB_PORT": "many"})
        assert isinstance(info.value.__cause__, ValueError)
        assert "many" in str(info.value.__cause__)

        class Listed(qe.Environ):
            items: Union[int, str] = qe.env_var()

        with pytest.raises(TypeError):
            build(monkeypatch, {"LISTED_ITEMS": "1"}, cls=Listed, name="listed")

    def test_root_needs_a_name(self):
        for name in ("", None):
            with pytest.raises(QuillsetError, match="^Root needs to have a name$") as info:
                qe.Environ(name)
            assert type(info.value) is QuillsetError

    def test_load_false_root_takes_defaults_and_skips_validation(self, monkeypatch):
        class Nested(qe.EnvGroup):
            x: int = qe.env_var(1)

        class Root(qe.Environ):
            y: int = qe.env_var(2)
            required: int = qe.env_var()
            nested = Nested()

        root = build(monkeypatch, {"ZT_Y": "20", "ZT_NESTED_X": "10"}, cls=Root, name="zt",
                     load=False)
        assert (root.y, root.nested.x) == (2, 10)
        assert [type(e) for e in root.errors] == [NoValueError]
        with pytest.raises(ValidationErrors):
            build(monkeypatch, {}, cls=Root, name="zt")

    def test_redefined_names_are_reported_by_errors_only(self, monkeypatch):
        class Root(qe.Environ):
            foo_bar: int = qe.env_var(1)
            foobar: int = qe.env_var(2)

        root = build(monkeypatch, {"ZT_FOOBAR": "5"}, cls=Root, name="zt")
        assert (root.foo_bar, root.foobar) == (5, 5)
        root.foobar = 6
        assert [(type(e), e.var_name) for e in root.errors] == [(RedefinedVarError, "ZT_FOOBAR")]
        assert root.validate() is None
        assert root.get_env_vars() == {"ZT_FOOBAR": "6"}

    def test_invalid_tree_exports_nothing(self, monkeypatch):
        app = build(monkeypatch, {})
        app.db.port = None
        with pytest.raises(ValidationErrors, match="my_app.db.port"):
            app.get_env_vars()
        before = dict(os.environ)
        with pytest.raises(ValidationErrors):
            app.save_to_os_environ()
        assert dict(os.environ) == before

    def test_dump_and_save_to_os_environ_reach_a_child(self, monkeypatch, tmp_path):
        app = build(monkeypatch, {"MYAPP_DEBUG": "False"})
        app.db.port = 7000
        app.label = 'with "quotes"'
        app.dump(tmp_path / "app.env")
        lines = (tmp_path / "app.env").read_text().split("\n")
        assert 'MYAPP_DB_PORT="7000"' in lines and 'MYAPP_LABEL="with "quotes""' in lines
        assert 'MYAPP_DB_USERNAME="None"' in lines and len(lines) == 9
        monkeypatch.setenv("MYAPP_DB_HOST", "stale")
        app.save_to_os_environ()
        assert os.environ["MYAPP_DB_HOST"] == "localhost"
        code = ("import os, json; print(json.dumps({k: v for k, v in os.environ.items() "
                "if k.startswith('MYAPP_')}))")
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               check=True)
        seen = json.loads(child.stdout)
        assert seen["MYAPP_DB_PORT"] == "7000" and seen["MYAPP_DEBUG"] == "False"
        rebuilt = AppEnv("my_app", load=True)
        assert (rebuilt.db.port, rebuilt.db.user_name, rebuilt.debug) == (7000, None, False)

    def test_getter_failure_at_construction_propagates(self, monkeypatch):
        class Root(qe.Environ):
            broken: int = qe.computed_env_var(lambda root: 1 / 0)

        with pytest.raises(ZeroDivisionError):
            build(monkeypatch, {}, cls=Root, name="zt")

    def test_factories_and_constructors(self):
        var = qe.env_var(3, True, None)
        assert (var._default, var._raw) == (3, True)
        computed = qe.computed_env_var(len, None, True)
        assert (computed._fget, computed._raw, computed._default) == (len, True, None)
        group = qe.EnvGroup()
        assert (group._name, group._raw, group._load, group._ready) == (None, False, True, False)


# --- secrets -------------------------------------------------------------------------------

class Db(qsec.SecretsGroup):
    user: str = qsec.secret()


class AppSecrets(qsec.Secrets):
    zeta: int = qsec.secret()
    alpha: str = qsec.secret(default_factory=lambda: "factory")
    db = Db()
    fixed: str = qsec.secret(default="given", value_from_input=True)
    zero: int = qsec.secret(default=0)
    silent: str = qsec.secret(value_from_input=False)
    token: str = qsec.computed_secret(lambda root: "computed")


@pytest.fixture
def answers(monkeypatch):
    asked = []
    replies = {}

    def fake(prompt="Password: "):
        asked.append(prompt)
        return replies.get(prompt, "")

    monkeypatch.setattr(getpass, "getpass", fake)
    return asked, replies


class TestSecrets:
    def test_asks_in_full_name_order_and_stores_answers(self, answers):
        asked, replies = answers
        replies.update({"app.zeta: ": "42", "app.alpha: ": "a", "app.db.user: ": "ann",
                        "app.zero: ": "7", "app.token: ": "typed"})
        app = AppSecrets(name="app")
        assert asked == ["app.alpha: ", "app.db.user: ", "app.token: ", "app.zero: ",
                         "app.zeta: "]
        assert (app.zeta, app.alpha, app.db.user, app.fixed, app.zero) == (42, "a", "ann",
                                                                           "given", 7)
        assert app.token == "computed" and app.__dict__["token"]._value == "typed"
        assert [(type(e), e.var_name) for e in app.errors] == [(NoValueError, "app.silent")]
        with pytest.raises(ValidationErrors):
            app.validate()
        app.silent = "now"
        assert app.errors == [] and app.validate() is None
        assert "typed" not in repr(app.__dict__["token"])

    def test_default_root_name_and_empty_answers(self, answers):
        asked, replies = answers
        replies.update({".zeta: ": "1", ".zero: ": "0"})
        app = AppSecrets()
        assert asked[0] == ".alpha: " and app.alpha == "" and app.db.user == ""

    def test_unconvertible_answer_hides_the_text(self, answers):
        asked, replies = answers
        replies.update({"app.zeta: ": "hunter2", "app.zero: ": "1"})
        with pytest.raises(ValueError) as info:
            AppSecrets("app")
        error = info.value
        assert str(error) == 'Secret "app.zeta" must be of type "int"'
        assert error.__cause__ is None and error.__suppress_context__
        assert error.__context__ is None or "hunter2" not in repr(error.__context__)

    def test_computed_secret_answer_goes_to_its_setter(self, answers):
        got = []

        class S(qsec.Secrets):
            pin: int = qsec.computed_secret(lambda r: 0, lambda r, v: got.append(v))
            off: int = qsec.computed_secret(lambda r: 1, None, False)

        answers[1][".pin: "] = "12"
        s = S()
        assert got == [12] and answers[0] == [".pin: "] and s.off == 1

    def test_interrupt_ends_construction(self, monkeypatch):
        def stop(prompt):
            raise EOFError

        monkeypatch.setattr(getpass, "getpass", stop)
        with pytest.raises(EOFError):
            AppSecrets()

    def test_no_questions_without_secrets_to_ask(self, monkeypatch):
        monkeypatch.setattr(getpass, "getpass", None)

        class Quiet(qsec.Secrets):
            a: str = qsec.secret("x")
            nested = qsec.Group()

        assert Quiet().a == "x"

    def test_flag_rules(self):
        assert qsec.secret(default="x")._value_from_input is False
        assert qsec.secret(default="", value_from_input=True)._value_from_input is True
        assert qsec.secret(default_factory=lambda: 1)._value_from_input is True
        computed = qsec.ComputedSecretVar(len, None, False)
        assert (computed._fget, computed._value_from_input, computed._default) == (len, False,
                                                                                  None)


# --- context -------------------------------------------------------------------------------

class Inner(qc.CtxGroup):
    depth: int = qc.ctx_var(1)


class Settings(qc.Ctx):
    port: int = qc.ctx_var()
    name: str = qc.ctx_var("n")
    twice: int = qc.computed_ctx_var(lambda root: root.inner.depth * 2)
    inner = Inner()


class TestCtx:
    def test_checks_only_when_asked(self):
        root = Settings()
        assert root._name == "" and root._root is root and root._parent is None
        assert [(type(e), e.var_name) for e in root.errors] == [(NoValueError, ".port")]
        with pytest.raises(ValidationErrors, match='for var ".port"'):
            root.validate()
        root.port = 80
        assert root.errors == [] and root.validate() is None and root.port == 80

    def test_named_roots_are_independent(self, monkeypatch):
        monkeypatch.setenv("APP_NAME", "from env")
        a, b = Settings("app"), Settings("app")
        a.name, a.inner.depth = "changed", 5
        assert (b.name, b.inner.depth, a.twice, b.twice) == ("n", 1, 10, 2)
        assert a.__dict__["inner"].__dict__["depth"]._fullname == "app.inner.depth"

    def test_factories(self):
        by_factory = qc.computed_ctx_var(len)
        assert type(by_factory) is qc.ComputedCtxVar and by_factory._fget is len
        assert qc.computed_ctx_var()._fget is None
        var = qc.ctx_var(default_factory=list)
        assert var._default == [] and type(var) is qc.CtxVar
