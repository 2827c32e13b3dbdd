"""The persistent cache's generic parameter: whichever alias names the entry type (the built-in
containers' kind that `Cache[...]` gives, or a typing one where a subclass is generic through
`typing.Generic` too), the cache stores and loads entries of that type."""
import marshal
import typing

import pytest

from tolvane.tolcore.utils.cache import Cache, CacheEntry

T = typing.TypeVar("T", bound=CacheEntry)


class CodeEntry(CacheEntry):
    """An entry whose code is stored as marshal bytes: a plain entry could not carry it."""

    def __getstate__(self):
        state = super().__getstate__()
        state["code"] = marshal.dumps(state["code"])
        return state

    def __setstate__(self, state):
        super().__setstate__(state)
        self.code = marshal.loads(self.code)


class TypingGeneric(Cache[T], typing.Generic[T]):
    pass


class FromTypingAlias(TypingGeneric[CodeEntry]):
    pass


class Unbound(Cache[T]):
    pass


class FromUnbound(Unbound[CodeEntry]):
    pass


@pytest.mark.parametrize("make", [
    lambda root: Cache[CodeEntry](root, "bytecode"),
    lambda root: TypingGeneric[CodeEntry](root, "bytecode"),
    lambda root: FromTypingAlias(root, "bytecode"),
    lambda root: Unbound[CodeEntry](root, "bytecode"),
    lambda root: FromUnbound(root, "bytecode"),
], ids=["alias call", "typing alias call", "typing alias base", "type variable alias call",
        "type variable alias base"])
def test_the_entry_type_comes_from_the_alias_of_either_kind(tmp_path, make):
    path = tmp_path / "a.py"
    path.write_text("x = 1\n")
    entry = CodeEntry(path)
    entry.code = compile("x = 1\n", str(path), "exec")
    cache = make(tmp_path)
    cache.put(entry)
    loaded = cache.get(path)
    assert type(loaded) is CodeEntry and loaded.code == entry.code


def test_a_parameter_that_is_no_class_leaves_plain_entries(tmp_path):
    path = tmp_path / "a.py"
    path.write_text("x = 1\n")
    Cache(tmp_path, "sources").put(CacheEntry(path))
    for cache in (Cache[T](tmp_path, "sources"), Unbound(tmp_path, "sources")):
        assert type(cache.get(path)) is CacheEntry
