// Test-only extension: exposes what the Python-class layer makes, so that Python tests can use
// the results as Python code would.
#include <pybind11/pybind11.h>

#include "tolcore/pyutil/pyutil.hpp"

namespace py = pybind11;
using namespace tolcore::pyutil;

namespace {

// The lambdas receive the instance or class as an ordinary first argument, and the py::arg entries
// name only the parameters after it. All state is the Python attribute `name`, so `shout` follows
// later changes to it: "ann" gives "ANN". `twice` uses Python's own +, so 3 gives 6 and "ab" gives
// "abab".
void make_greeter(py::module_& m) {
    ClassBuilder(m, "Greeter")
        .doc("A class with C++ methods.")
        .def(
            "__init__", [](py::object self, py::str name) { self.attr("name") = name; },
            py::arg("name"))
        .def("hello", [](py::object self) { return py::str("hello {}").format(self.attr("name")); })
        .def(
            "hello_to",
            [](py::object self, py::object other) {
                return py::str("{} greets {}").format(self.attr("name"), other);
            },
            py::arg("other"))
        .def_classmethod(
            "create", [](py::object cls, py::str name) { return cls(name); }, py::arg("name"))
        .def_staticmethod(
            "twice", [](py::object x) { return x + x; }, py::arg("x"))
        .def_property("shout", [](py::object self) { return self.attr("name").attr("upper")(); })
        .build_into_module();
}

// Deriving from abc.ABC brings in the metaclass that refuses to instantiate a class while `area`
// is still abstract. `describe` looks `area` up on the instance, so it reaches a subclass's
// override: an area of 4 gives "area 4".
void make_shape(py::module_& m) {
    auto abc = py::module_::import("abc");
    ClassBuilder(m, "Shape", py::make_tuple(abc.attr("ABC")))
        .def_abstract("area", [](py::object) -> py::object { throw py::type_error("abstract"); })
        .def("describe",
             [](py::object self) { return py::str("area {}").format(self.attr("area")()); })
        .build_into_module();
}

void make_point(py::module_& m) {
    // These entries become keyword arguments for the dataclass field. A factory is needed because
    // dataclasses reject a plain list as a default, and it gives each instance a list of its own.
    py::dict list_factory;
    list_factory["default_factory"] = py::module_::import("builtins").attr("list");
    ClassBuilder(m, "Point")
        .field("x", py::module_::import("builtins").attr("int"))
        .field("y", py::str("int"), py::int_(0))
        .field("tags", py::str("list"), dataclass_field(py::kwargs(list_factory)))
        .def("norm1",
             [](py::object self) {
                 // Python's abs and + do the work, so large integers do not overflow as C++ ints
                 // would. With x = -3 and y = 4 the result is 7.
                 return py::module_::import("builtins").attr("abs")(self.attr("x")) +
                        py::module_::import("builtins").attr("abs")(self.attr("y"));
             })
        .build_dataclass_into_module();
    ClassBuilder(m, "FrozenPoint")
        .field("x", py::str("int"))
        .dataclass_option("frozen", py::bool_(true))
        .build_dataclass_into_module();
}

// The same fields as a record, and a refinement that gives one inherited field a default and
// adds two of its own, one that __init__ does not take and one that __post_init__ sets.
void make_records(py::module_& m) {
    py::object builtins = py::module_::import("builtins");
    // The finished class is kept because the next builder needs it as a base.
    py::object point =
        ClassBuilder(m, "RecordPoint")
            .field("x", builtins.attr("int"))
            .field("y", py::str("int"), py::int_(0))
            .field("tags", py::str("list"),
                   tolcore::pyutil::FieldOptions{.default_factory = builtins.attr("list")})
            .build_record_into_module();
    // `x` is required in the base and gets the default 1 here. The fields after it already have
    // defaults, so no required argument follows an optional one.
    ClassBuilder(m, "LabelledPoint", py::make_tuple(point))
        .field("x", builtins.attr("int"), py::int_(1))
        .field("label", py::str("str"), py::str("p"))
        .field("seen", py::str("list"),
               tolcore::pyutil::FieldOptions{
                   .init = false, .repr = false, .default_factory = builtins.attr("list")})
        .field("size", py::str("int"), tolcore::pyutil::FieldOptions{.init = false})
        .def("__post_init__",
             [](py::object self) {
                 // `size` has neither a default nor an __init__ argument, so its value comes from
                 // here. Two tags and the label "p" give 2 + 1 = 3.
                 self.attr("size") = py::len(self.attr("tags")) + py::len(self.attr("label"));
             })
        .build_record_into_module();
}

void make_enums(py::module_& m) {
    // Each member is a (name, value) pair.
    py::list members;
    members.append(py::make_tuple("RED", 1));
    members.append(py::make_tuple("GREEN", 2));
    m.attr("Colour") = make_enum(m, "Colour", members);
    py::list levels;
    levels.append(py::make_tuple("LOW", 10));
    levels.append(py::make_tuple("HIGH", 25));
    // The empty braces fill the fourth parameter so that int can be passed as the fifth.
    m.attr("Level") =
        make_enum(m, "Level", levels, {}, py::module_::import("builtins").attr("int"));
}

void make_error(py::module_& m) {
    // PyExc_Exception is a borrowed reference; reinterpret_borrow takes a new one, which the
    // __init__ lambda below then shares by capturing `base` by value.
    py::object base = py::reinterpret_borrow<py::object>(PyExc_Exception);
    py::object probe_error =
        ClassBuilder(m, "ProbeError", py::make_tuple(base))
            .def(
                "__init__",
                [base](py::object self, py::object message, int code) {
                    // The base method is fetched from the class, so `self` is passed by hand.
                    // Passing only the message leaves `args` as (message,), without the code.
                    base.attr("__init__")(self, message);
                    self.attr("message") = message;
                    self.attr("code") = code;
                },
                py::arg("message"), py::arg("code") = 0)
            .def("__str__",
                 [](py::object self) {
                     // The inherited text would show only `args`, so the code is added here:
                     // message "lost" with code 7 reads "[7] lost".
                     return py::str("[{}] {}").format(self.attr("code"), self.attr("message"));
                 })
            .build_into_module();
    // Capturing the class by value keeps it alive as long as the function, even if the module
    // attribute is removed.
    m.def("raise_probe_error",
          [probe_error](py::str message, int code) { raise(probe_error(message, code)); });
    // A BaseException family member: `except Exception` does not catch it.
    ClassBuilder(m, "ProbeInterrupt",
                 py::make_tuple(py::reinterpret_borrow<py::object>(PyExc_BaseException)))
        .build_into_module();
}

void make_threads(py::module_& m) {
    m.def(
        "start_thread",
        [](py::object callback, std::string name, bool daemon) {
            // `callback` is captured by value because the new thread may run after this call has
            // returned, when a reference to the parameter would dangle.
            return start_thread(
                [callback] {
                    // The name is read inside the new thread, so the callback gets the name Python
                    // reports for that thread, not a copy of the argument.
                    auto threading = py::module_::import("threading");
                    callback(threading.attr("current_thread")().attr("name"));
                },
                name, daemon);
        },
        py::arg("callback"), py::arg("name"), py::arg("daemon"));
    // A Python callable as the target; an empty name leaves the interpreter's default.
    m.def(
        "start_python_thread",
        [](py::object target, std::string name, bool daemon) {
            return start_thread(target, name, daemon);
        },
        py::arg("target"), py::arg("name"), py::arg("daemon"));
    // Runs `body` while holding `lock`.
    m.def(
        "holding",
        [](py::object lock, py::object body) {
            // The guard needs a name to last until the end of the scope. The result of `body` is
            // built before the guard is destroyed, and an exception from `body` destroys it too.
            LockHold hold(lock);
            return body();
        },
        py::arg("lock"), py::arg("body"));
}

void make_package_builder(py::module_& m) {
    // Builds `<name>` with a package-like child `sub` and a plain grandchild `sub.leaf`; when
    // `fail` is set the grandchild's body raises after it was entered in sys.modules.
    m.def(
        "build_package",
        [](std::string name, bool fail) {
            // PyModule_New returns a new reference, so it is stolen here; borrowing would leak one
            // count.
            py::module_ root = py::reinterpret_steal<py::module_>(PyModule_New(name.c_str()));
            set_module_identity(root, name, ModuleForm::package);
            // PyModule_New does not register the module, so it is entered in sys.modules by hand.
            py::module_::import("sys").attr("modules")[py::str(name)] = root;
            // This must come before the submodule calls, which are not given `root` themselves.
            begin_package(root);
            try {
                submodule(
                    "sub", [](py::module_& sub) { sub.attr("VALUE") = 1; }, ModuleForm::package);
                // A static variable can be used in the leaf's lambda without a capture. It is
                // assigned on every call because its initialisation happens only once, and an
                // earlier call's flag would otherwise remain.
                static bool fail_leaf;
                fail_leaf = fail;
                submodule("sub.leaf", [](py::module_& leaf) {
                    leaf.attr("VALUE") = 2;
                    if (fail_leaf) throw py::value_error("leaf failed");
                });
            } catch (...) {
                // Undo the partial package first, then rethrow the same exception so that Python
                // sees the original ValueError.
                rollback();
                throw;
            }
            return root;
        },
        py::arg("name"), py::arg("fail") = false);
}

}  // namespace

PYBIND11_MODULE(tolcore_probe, m) {
    // String annotations make dataclasses look the module up while the class is made.
    py::module_::import("sys").attr("modules")["tolcore_probe"] = m;
    // The sys.modules entry must be in place before these calls, because the import system adds
    // the module only after this function has returned.
    make_greeter(m);
    make_shape(m);
    make_point(m);
    make_records(m);
    make_enums(m);
    make_error(m);
    make_threads(m);
    make_package_builder(m);
}
