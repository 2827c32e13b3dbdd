"""Builds module nodes from fixture files and source texts for the source-model tests."""
import pathlib
import tempfile
import textwrap
import types

from tolvane.tolcore import source_index

FIXTURES = pathlib.Path(__file__).parents[1] / "fixtures" / "source_model"

# Module nodes reach their index without owning it (the engine owns the index); the indexes
# made here live as long as the tests. Each has a project folder of its own for its cache.
_indexes = []
_projects = tempfile.TemporaryDirectory(prefix="source-model-tests-")


def new_index(root=None):
    """An index whose engine stands at `root` (a new folder by default)."""
    if root is None:
        root = tempfile.mkdtemp(dir=_projects.name)
    index = source_index.SourceIndex(types.SimpleNamespace(root=pathlib.Path(root)))
    _indexes.append(index)
    return index


def stored_entries(index):
    """The entry files of the index's "sources" cache."""
    return sorted(index.cache.folder.glob("*.pkl"))


def build_fixture(name, module_name=None, index=None):
    index = index or new_index()
    node = index.add(FIXTURES / f"{name}.py", module_name or f"fixture.{name}")
    node.preprocess()
    node.process()
    return node


def build_text(folder, source, module_name="mod", index=None, process=True):
    path = pathlib.Path(folder) / (module_name.replace(".", "_") + ".py")
    path.write_text(textwrap.dedent(source))
    index = index or new_index()
    node = index.add(path, module_name)
    node.preprocess()
    if process:
        node.process()
    return node


def walk(node):
    yield node
    for child in node.children:
        yield from walk(child)
