"""The public settings object `env`: one fresh interpreter per environment."""
import json
import os
import subprocess

import pytest

from conftest import BUILD, PYTHON

DEFAULTS = {
    "verbose": True, "debugger_speedups": True, "caching": True, "tolvane_path": "",
    "events_grace_period": 0.7, "merge_events_period": 0.1, "full_reload_on_desync": False,
    "page_reload_on_start": True, "print_logo": True,
    "ide.name": None, "ide.version": None, "ide.plugin_version": None,
}

# Each value twice: as the engine reads it at the start, without the settings library, and as
# the settings tree made on the first read of `env` holds it.
DUMP = """
import json
import tolvane.tolcore.environ as environ
made_at_start = "env" in vars(environ) or "tolvane.tolcore.quillset" in __import__("sys").modules
start = environ._read_at_start
from tolvane.tolcore.environ import env
names = %r
values = {}
for name in names:
    value, read_at_start = env, start
    for part in name.split("."):
        value, read_at_start = getattr(value, part), getattr(read_at_start, part)
    values[name] = [value, type(value).__name__, read_at_start, type(read_at_start).__name__]
print(json.dumps([made_at_start, values]))
""" % (list(DEFAULTS),)


def clean_environment(extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ZT_") and k != "TOLVANE_PATH"}
    env["PYTHONPATH"] = str(BUILD / "python")
    env["PYTHONSAFEPATH"] = "1"
    env.update(extra or {})
    return env


def run(code, extra=None):
    return subprocess.run([PYTHON, "-c", code], env=clean_environment(extra),
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("environment, changed", [
    ({}, {}),
    ({"ZT_VERBOSE": "true"}, {"verbose": False}),
    ({"ZT_VERBOSE": "True"}, {}),
    ({"ZT_VERBOSE": "None"}, {}),
    ({"ZT_VERBOSE": ""}, {}),
    ({"ZT_VERBOSE": "False", "ZT_PRINTLOGO": "no", "ZT_PAGERELOADONSTART": "0"},
     {"verbose": False, "print_logo": False, "page_reload_on_start": False}),
    ({"ZT_DEBUGGERSPEEDUPS": "FALSE", "ZT_CACHING": "False"},
     {"debugger_speedups": False, "caching": False}),
    ({"ZT_CACHING": "None"}, {}),
    ({"ZT_FULLRELOADONDESYNC": "True"}, {"full_reload_on_desync": True}),
    ({"ZT_FULLRELOADONDESYNC": "1"}, {}),
    ({"ZT_MERGEEVENTSPERIOD": "2"}, {"merge_events_period": 2.0}),
    ({"ZT_MERGEEVENTSPERIOD": ""}, {}),
    ({"ZT_EVENTSGRACEPERIOD": "1.5"}, {"events_grace_period": 1.5}),
    ({"ZT_EVENTSGRACEPERIOD": "None"}, {}),
    ({"ZT_EVENTSGRACEPERIOD": "0"}, {"events_grace_period": 0.0}),
    ({"TOLVANE_PATH": "/a:/b"}, {"tolvane_path": "/a:/b"}),
    ({"ZT_TOLVANEPATH": "/a"}, {}),
    ({"TOLVANE_PATH": "None"}, {}),
    ({"ZT_IDE_NAME": "PyCharm", "ZT_IDE_VERSION": "2023.1", "ZT_IDE_PLUGINVERSION": "1.2.3"},
     {"ide.name": "PyCharm", "ide.version": "2023.1", "ide.plugin_version": "1.2.3"}),
    ({"ZT_IDE_PLUGINVERSION": " any text "}, {"ide.plugin_version": " any text "}),
    ({"ZT_IDE_PLUGIN_VERSION": "x", "ZT_IDENAME": "y"}, {}),
])
def test_values_from_the_environment(environment, changed):
    out = run(DUMP, environment)
    assert out.returncode == 0, out.stderr
    made_at_start, values = json.loads(out.stdout)
    expected = dict(DEFAULTS, **changed)
    assert not made_at_start
    assert {k: v[0] for k, v in values.items()} == expected
    assert {k: v[2] for k, v in values.items()} == expected
    for name, (value, type_name, _, type_read_at_start) in values.items():
        assert type_read_at_start == type_name
        if value is not None:
            assert type_name == type(expected[name]).__name__


def test_changing_the_environment_after_import_changes_nothing(monkeypatch):
    from tolvane.tolcore import environ

    before = environ.env.get_env_vars()
    monkeypatch.setenv("ZT_VERBOSE", "False")
    monkeypatch.setenv("ZT_EVENTSGRACEPERIOD", "9")
    monkeypatch.setenv("ZT_IDE_NAME", "late")
    assert environ.env.get_env_vars() == before


def test_module_shape():
    from tolvane.tolcore import environ
    import tolvane.tolcore.quillset as qs

    assert environ.__all__ == ["PubEnv", "env"]
    assert type(environ.env) is environ.PubEnv and environ.PubEnv.__bases__ == (qs.Environ,)
    assert environ.Ide.__bases__ == (qs.EnvGroup,) and type(environ.env.ide) is environ.Ide
    assert environ.env._name == "zt" and environ.env._load is True
    assert "ide" not in environ.PubEnv.__dict__["__annotations__"]
    assert environ.env.errors == [] and environ.env.validate() is None
    assert environ.EnvGroup is qs.EnvGroup and environ.env_var is qs.env_var


BAD_THEN_FIXED = """
import os, sys
os.environ["%s"] = %r
try:
    import tolvane.tolcore
except ValueError as e:
    print("error:", e)
    print("cause:", type(e.__cause__).__name__)
print(sorted(n for n in sys.modules if n.startswith("tolvane.tolcore")))
os.environ["%s"] = "3"
import tolvane.tolcore
from tolvane.tolcore.environ import env
import tolvane.tolcore.quillset as qs
print(env.%s, isinstance(env, qs.Environ), len(tolvane.tolcore.quillset.Environ.__mro__))
"""


@pytest.mark.parametrize("name, attr, text, message, cause", [
    ("ZT_EVENTSGRACEPERIOD", "events_grace_period", "abc",
     'Environment variable "ZT_EVENTSGRACEPERIOD" cannot be read as "float"', "ValueError"),
    ("ZT_MERGEEVENTSPERIOD", "merge_events_period", "-1",
     'Environment variable "ZT_MERGEEVENTSPERIOD" must be a finite number of seconds, '
     "not below 0; got -1.0", "NoneType"),
    ("ZT_EVENTSGRACEPERIOD", "events_grace_period", "-0.5",
     'Environment variable "ZT_EVENTSGRACEPERIOD" must be a finite number of seconds, '
     "not below 0; got -0.5", "NoneType"),
    ("ZT_EVENTSGRACEPERIOD", "events_grace_period", "inf",
     'Environment variable "ZT_EVENTSGRACEPERIOD" must be a finite number of seconds, '
     "not below 0; got inf", "NoneType"),
    ("ZT_MERGEEVENTSPERIOD", "merge_events_period", "nan",
     'Environment variable "ZT_MERGEEVENTSPERIOD" must be a finite number of seconds, '
     "not below 0; got nan", "NoneType"),
])
def test_bad_setting_fails_the_import_and_a_second_import_works(name, attr, text, message,
                                                                  cause):
    out = run(BAD_THEN_FIXED % (name, text, name, attr))
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines == ["error: " + message, "cause: " + cause, "[]", "3.0 True 7"]


def test_the_settings_read_at_start():
    out = run("from tolvane.tolcore.environ import env\n"
              "for k, v in env.get_env_vars().items(): print(f'{k}={v}')",
              {"ZT_VERBOSE": "nope", "ZT_IDE_NAME": "Ed"})
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "TOLVANE_PATH=", "ZT_CACHING=True", "ZT_DEBUGGERSPEEDUPS=True",
        "ZT_EVENTSGRACEPERIOD=0.7", "ZT_FULLRELOADONDESYNC=False", "ZT_IDE_NAME=Ed",
        "ZT_IDE_PLUGINVERSION=None", "ZT_IDE_VERSION=None", "ZT_MERGEEVENTSPERIOD=0.1",
        "ZT_PAGERELOADONSTART=True", "ZT_PRINTLOGO=True", "ZT_VERBOSE=False"]

