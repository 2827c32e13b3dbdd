"""The support package and its record-class module, as the engine's modules use them."""
import dataclasses
import sys

import pytest

import tolvane.tolcore  # noqa: F401
import tolvane.tolcore.support as support
import tolvane.tolcore.support.dataclasses as selected

IDENTITY = {"__name__", "__spec__", "__file__", "__loader__", "__package__", "__cached__"}


def test_package_and_module_exist_from_the_start(python):
    out = python("import sys, tolvane.tolcore\n"
                 "print(*sorted(n for n in sys.modules if '.support' in n))")
    assert out.stdout.split() == ["tolvane.tolcore.support",
                                  "tolvane.tolcore.support.dataclasses",
                                  "tolvane.tolcore.support.descriptors"], out.stderr
    assert support.__path__ == []
    assert sys.modules["tolvane.tolcore.support"] is support
    assert support.dataclasses is selected


def test_support_defines_no_names_of_its_own():
    own = {n for n in vars(support) if not (n.startswith("__") and n.endswith("__"))}
    assert own == {"dataclasses", "descriptors"}


def test_every_standard_entry_is_the_same_object_except_identity():
    # The entries are copied on the first read of one of them.
    assert selected.dataclass is dataclasses.dataclass
    standard = vars(dataclasses)
    copied = {n for n in standard if n not in IDENTITY}
    assert copied <= set(vars(selected))
    for name in copied:
        assert getattr(selected, name) is standard[name], name
    for name in ["dataclass", "field", "fields", "Field", "MISSING", "_FIELDS", "make_dataclass"]:
        assert getattr(selected, name) is getattr(dataclasses, name)
    assert selected.__all__ == dataclasses.__all__
    assert selected.dataclasses_version == sys.version_info.minor


def test_module_keeps_its_own_identity():
    assert selected.__name__ == "tolvane.tolcore.support.dataclasses"
    assert selected.__spec__.name == "tolvane.tolcore.support.dataclasses"
    assert selected.__package__ == "tolvane.tolcore.support"
    assert not hasattr(selected, "__file__") and not hasattr(selected, "__cached__")
    assert "<module 'tolvane.tolcore.support.dataclasses'" in repr(selected)


def test_records_declared_with_it():
    from tolvane.tolcore.support.dataclasses import dataclass, field

    @dataclass(repr=False)
    class Span:
        start: int
        lines: list = field(init=False, default_factory=list)

    span = Span(3)
    assert span == Span(3) and span.lines == [] and span.lines is not Span(3).lines
    assert hasattr(Span, selected._FIELDS)
    assert repr(span).startswith("<")


def test_missing_module_of_the_package_is_a_clean_error():
    with pytest.raises(ModuleNotFoundError, match="tolvane.tolcore.support.missing"):
        import tolvane.tolcore.support.missing  # noqa: F401


def test_the_standard_module_is_imported_on_first_use_without_fallback(python):
    # The start does not import it; a failing import shows at the first read of one of its
    # names, and the next read tries again.
    out = python("import sys\n"
                 "import tolvane.tolcore.support.dataclasses as selected\n"
                 "print('dataclasses' in sys.modules)\n"
                 "sys.modules['dataclasses'] = None\n"
                 "for name in ('field', '__all__'):\n"
                 "    try:\n"
                 "        getattr(selected, name)\n"
                 "    except ImportError as e:\n"
                 "        print(type(e).__name__, e)\n"
                 "del sys.modules['dataclasses']\n"
                 "import dataclasses\n"
                 "print(selected.field is dataclasses.field, 'fields' in dir(selected))\n")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "False"
    assert all(line.startswith("ModuleNotFoundError") and "dataclasses" in line
               for line in lines[1:3]), lines
    assert lines[3] == "True True"
