"""BaseConfig, the base of a project's configuration class."""
from pathlib import Path

import pytest

from conftest import run_python
from tolvane.tolcore import config, public

HOOKS = {"on_start": ["argv"], "before_full_reload": ["path"], "before_reload": ["path"],
         "after_reload": ["path", "actions"], "before_rollback": ["path", "actions"],
         "after_rollback": ["path", "actions"]}


def test_module_imports_and_class_shape():
    assert config.Action is public.Action and config.Path is Path
    assert not hasattr(config, "__all__")
    cls = config.BaseConfig
    assert cls.__bases__ == (object,) and type(cls) is type
    assert list(cls.__dict__["__annotations__"]) == ["watched_paths", "ignored_paths",
                                                     "full_reload_on_desync", "verbose"]
    assert cls.full_reload_on_desync is None and cls.verbose is None
    assert "__init__" not in cls.__dict__


def test_action_in_a_fresh_interpreter():
    out = run_python("import tolvane.tolcore.config as c\n"
                     "print('Action' in dir(c))\n"
                     "from tolvane.tolcore.config import Action\n"
                     "import tolvane.tolcore.public as p\n"
                     "print(Action is c.Action is p.Action, 'Action' in vars(c))\n")
    assert out.stdout.split() == ["True", "True", "True"], out.stderr


def test_lists_are_shared_by_the_class_and_its_instances():
    a, b = config.BaseConfig(), config.BaseConfig()
    assert a.watched_paths is config.BaseConfig.watched_paths is b.watched_paths
    assert a.ignored_paths is not a.watched_paths
    try:
        a.watched_paths.append("src/**/*.py")
        b.ignored_paths.insert(0, "**/gen/*")
        assert config.BaseConfig().watched_paths == ["src/**/*.py"]
        assert a.ignored_paths == ["**/gen/*"]
    finally:
        config.BaseConfig.watched_paths.clear()
        config.BaseConfig.ignored_paths.clear()


def test_a_project_class_with_its_own_lists_and_hooks():
    calls = []

    class Config(config.BaseConfig):
        watched_paths = ["app/**/*.py"]
        verbose = False

        def after_reload(self, path, actions):
            calls.append((path, actions))

    cfg = Config()
    assert config.BaseConfig.watched_paths == []
    assert cfg.ignored_paths is config.BaseConfig.ignored_paths
    cfg.after_reload(Path("a.py"), ["an action"])
    assert calls[0][0] == Path("a.py") and cfg.verbose is False
    assert cfg.full_reload_on_desync is None
    assert cfg.on_start(["prog"]) is None


def test_hooks_are_no_ops_with_their_argument_names():
    cfg = config.BaseConfig()
    for name, params in HOOKS.items():
        hook = getattr(cfg, name)
        assert hook(*[object()] * len(params)) is None
        assert hook(**{p: object() for p in params}) is None
        with pytest.raises(TypeError):
            hook(*[object()] * (len(params) + 1))


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"watched_paths": []})])
def test_constructor_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError, match="BaseConfig\\(\\) takes no arguments"):
        config.BaseConfig(*args, **kwargs)
