"""The Python-class layer, used as Python code uses classes, enums, errors, modules and threads."""
import abc
import dataclasses
import pickle
import sys
import threading

import pytest

import tolcore_probe as probe


class TestClasses:
    def test_identity_and_binding(self):
        g = probe.Greeter("ada")
        assert probe.Greeter.__module__ == "tolcore_probe"
        assert probe.Greeter.__qualname__ == "Greeter"
        assert probe.Greeter.__doc__ == "A class with C++ methods."
        assert type(probe.Greeter) is type
        assert g.hello() == "hello ada"
        assert g.hello_to(other="bob") == "ada greets bob"
        assert g.hello.__self__ is g

    def test_class_static_and_property(self):
        g = probe.Greeter.create("eve")
        assert type(g) is probe.Greeter and g.name == "eve"
        assert probe.Greeter.twice(21) == 42 and g.twice("ab") == "abab"
        assert g.shout == "EVE"
        with pytest.raises(AttributeError):
            g.shout = "x"

    def test_subclass_overrides_and_inherits(self):
        class Loud(probe.Greeter):
            def hello(self):
                return super().hello().upper()

        loud = Loud.create("ann")
        assert type(loud) is Loud
        assert isinstance(loud, probe.Greeter)
        assert loud.hello() == "HELLO ANN"
        assert loud.hello_to("x") == "ann greets x"

    def test_abstract_method_is_refused_until_overridden(self):
        assert issubclass(probe.Shape, abc.ABC)
        assert probe.Shape.__abstractmethods__ == frozenset({"area"})
        with pytest.raises(TypeError, match="abstract"):
            probe.Shape()

        class Square(probe.Shape):
            def area(self):
                return 4

        assert Square().describe() == "area 4"


class TestRecords:
    def test_fields_defaults_and_arguments_as_a_dataclass_takes_them(self):
        p = probe.RecordPoint(3, y=-4)
        assert (p.x, p.y, p.tags) == (3, -4, []) and p.tags is not probe.RecordPoint(0).tags
        assert repr(p) == "RecordPoint(x=3, y=-4, tags=[])"
        assert probe.RecordPoint.__annotations__ == {"x": int, "y": "int", "tags": "list"}
        assert not dataclasses.is_dataclass(probe.RecordPoint)
        for args, kwargs, message in [((), {}, "missing required argument: 'x'"),
                                      ((1, 2, [], 4), {}, "takes 4 positional arguments but 5"),
                                      ((1,), {"x": 2}, "multiple values for argument 'x'"),
                                      ((1,), {"z": 2}, "unexpected keyword argument 'z'")]:
            with pytest.raises(TypeError, match=message):
                probe.RecordPoint(*args, **kwargs)

    def test_equality_hashing_and_a_record_that_holds_itself(self):
        assert probe.RecordPoint(1, 2) == probe.RecordPoint(1, 2) != probe.RecordPoint(2, 1)
        assert probe.RecordPoint(1) != probe.LabelledPoint(1)
        assert probe.RecordPoint.__hash__ is None
        p = probe.RecordPoint(1)
        p.tags.append(p)
        assert repr(p) == "RecordPoint(x=1, y=0, tags=[...])"

    def test_a_refinement_keeps_the_inherited_order_and_runs_its_post_init(self):
        p = probe.LabelledPoint(tags=[1, 2], label="abc")
        assert (p.x, p.y, p.tags, p.label, p.seen, p.size) == (1, 0, [1, 2], "abc", [], 5)
        assert repr(p) == "LabelledPoint(x=1, y=0, tags=[1, 2], label='abc', size=5)"
        assert probe.LabelledPoint(5, 6).y == 6
        with pytest.raises(TypeError, match="unexpected keyword argument 'seen'"):
            probe.LabelledPoint(seen=[])


class TestDataclasses:
    def test_fields_defaults_and_methods(self):
        fields = dataclasses.fields(probe.Point)
        assert [f.name for f in fields] == ["x", "y", "tags"]
        assert fields[0].type is int and fields[1].type == "int"
        p = probe.Point(3, -4)
        assert p.tags == [] and p.tags is not probe.Point(0).tags
        assert p.norm1() == 7
        assert repr(p) == "Point(x=3, y=-4, tags=[])"
        assert probe.Point.__module__ == "tolcore_probe"

    def test_equality_and_hashing(self):
        assert probe.Point(1, 2) == probe.Point(1, 2) != probe.Point(2, 1)
        assert probe.Point.__hash__ is None
        with pytest.raises(TypeError):
            hash(probe.Point(1))
        frozen = probe.FrozenPoint(1)
        assert hash(frozen) == hash(probe.FrozenPoint(1))
        with pytest.raises(dataclasses.FrozenInstanceError):
            frozen.x = 2


class TestEnums:
    def test_members_and_pickling(self):
        assert [m.name for m in probe.Colour] == ["RED", "GREEN"]
        assert probe.Colour(2) is probe.Colour.GREEN
        assert probe.Colour.__module__ == "tolcore_probe"
        assert pickle.loads(pickle.dumps(probe.Colour.RED)) is probe.Colour.RED

    def test_mixin_type(self):
        assert isinstance(probe.Level.HIGH, int)
        assert probe.Level.HIGH == 25 and probe.Level.HIGH.value == 25
        assert pickle.loads(pickle.dumps(probe.Level.LOW, protocol=5)) is probe.Level.LOW


class TestExceptions:
    def test_raise_from_cpp_and_catch(self):
        with pytest.raises(probe.ProbeError) as info:
            probe.raise_probe_error("disk full", 7)
        err = info.value
        assert (err.message, err.code, err.args) == ("disk full", 7, ("disk full",))
        assert str(err) == "[7] disk full"
        assert isinstance(err, Exception)

    def test_subclass_and_raise_from_python(self):
        class Sub(probe.ProbeError):
            pass

        try:
            raise Sub("boom")
        except probe.ProbeError as e:
            assert type(e) is Sub and e.code == 0
        assert pickle.loads(pickle.dumps(probe.ProbeError("x", 1))).args == ("x",)

    def test_base_exception_family_passes_except_exception(self):
        assert not issubclass(probe.ProbeInterrupt, Exception)
        with pytest.raises(probe.ProbeInterrupt):
            try:
                raise probe.ProbeInterrupt()
            except Exception:  # pragma: no cover - must not catch
                pytest.fail("caught by except Exception")


class TestSubmodules:
    def test_created_in_sys_modules_with_spec(self):
        root = probe.build_package("probe_ok")
        sub = sys.modules["probe_ok.sub"]
        leaf = sys.modules["probe_ok.sub.leaf"]
        assert root.sub is sub and sub.leaf is leaf
        assert sub.__spec__.name == "probe_ok.sub" and sub.__path__ == []
        assert sub.__spec__.submodule_search_locations == []
        assert leaf.__spec__.name == "probe_ok.sub.leaf" and not hasattr(leaf, "__path__")
        assert leaf.__package__ == "probe_ok.sub"
        import probe_ok.sub.leaf as again

        assert again is leaf and again.VALUE == 2
        with pytest.raises(ModuleNotFoundError, match="No module named 'probe_ok.sub.missing'"):
            import probe_ok.sub.missing  # noqa: F401

    def test_failure_removes_every_entry(self):
        with pytest.raises(ValueError, match="leaf failed"):
            probe.build_package("probe_bad", fail=True)
        assert not [name for name in sys.modules if name.startswith("probe_bad.")]


class TestThreads:
    @pytest.mark.parametrize("daemon", [True, False])
    def test_cpp_target_runs_on_a_python_thread(self, daemon):
        seen = []
        thread = probe.start_thread(seen.append, "probe-worker", daemon)
        assert isinstance(thread, threading.Thread)
        assert thread.daemon is daemon and thread.name == "probe-worker"
        thread.join(10)
        assert not thread.is_alive()
        assert seen == ["probe-worker"]

    def test_python_target_keeps_the_default_name(self):
        def collect():
            seen.append(threading.current_thread().name)

        seen = []
        thread = probe.start_python_thread(collect, "", True)
        thread.join(10)
        assert seen == [thread.name] and thread.daemon
        assert thread.name.startswith("Thread-") and thread.name.endswith(" (collect)")

    @pytest.mark.parametrize("make_lock", [threading.Lock, threading.RLock])
    def test_lock_is_held_for_the_scope_and_released_after_a_failure(self, make_lock):
        lock = make_lock()

        def free_elsewhere():
            # Whether another thread could take the lock now.
            result = []
            probe_thread = threading.Thread(
                target=lambda: result.append(lock.acquire(blocking=False) and not lock.release()))
            probe_thread.start()
            probe_thread.join(10)
            return result[0]

        assert probe.holding(lock, free_elsewhere) is False
        assert free_elsewhere()

        def failing():
            raise KeyError("inside")

        with pytest.raises(KeyError):
            probe.holding(lock, failing)
        assert free_elsewhere()
