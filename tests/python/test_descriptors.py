"""The cached and class-level property descriptors, used as decorators in class bodies."""
import pytest

from tolvane.tolcore.support.descriptors import cached_property, classproperty


def make_counted(name=None):
    calls = []

    def compute(self):
        """The answer."""
        calls.append(self)
        return object()

    class Holder:
        value = cached_property(compute, name)

    return Holder, calls


def test_cached_property_computes_once_per_instance():
    Holder, calls = make_counted("value")
    assert isinstance(Holder.value, cached_property) and Holder.value.__doc__ == "The answer."
    h = Holder()
    first = h.value
    assert h.value is first and len(calls) == 1
    del h.value
    assert h.value is not first and len(calls) == 2


def test_empty_name_falls_back_and_other_name_recomputes():
    Holder, calls = make_counted("")
    assert Holder.value.name == "compute"
    h = Holder()
    h.value, h.value
    assert len(calls) == 2 and "compute" in vars(h)


def test_none_is_cached_and_errors_store_nothing():
    state = {"fail": True, "calls": 0}

    class C:
        @cached_property
        def v(self):
            state["calls"] += 1
            if state["fail"]:
                raise RuntimeError("no")
            return None

    c = C()
    with pytest.raises(RuntimeError):
        c.v
    state["fail"] = False
    assert c.v is None and c.v is None and state["calls"] == 2


def test_classproperty_receives_the_subclass():
    class Base:
        @classproperty
        def kind(cls):
            return cls.__name__

    class Sub(Base):
        pass

    assert Base.kind == "Base" and Sub.kind == "Sub" and Sub().kind == "Sub"
    descriptor = Base.__dict__["kind"]
    assert descriptor.getter(lambda cls: 1) is descriptor and Base.kind == 1
    with pytest.raises(TypeError):
        classproperty().__get__(None, Base)
