/*
 * Builds the Python class behind a component's logger, and instances of it that can exist before
 * the shared logger does. Its message methods are closures over a method name: each reads `logger`
 * and `prefixed` from the instance and passes the prefixed text on. An instance without a `logger`
 * of its own falls through to the class-level slot, which fetches the shared logger and stores it
 * in that instance.
 */
#include "tolcore/utils/named_logger.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::utils {

namespace {

// debug(msg, context) and info(...) hand the prefixed message on.
auto forward(const char* op) {
    // The closure keeps the pointer, not a copy of the text, so `op` must outlive the class; the
    // callers pass string literals.
    return [op](py::object self, py::object msg, py::object context) {
        self.attr("logger").attr(op)(self.attr("prefixed")(msg), context);
        return py::none();
    };
}

// warning, error: with exc_info as well.
auto forward_with_exc_info(const char* op) {
    return [op](py::object self, py::object msg, py::object context, py::object exc_info) {
        self.attr("logger").attr(op)(self.attr("prefixed")(msg), context,
                                     py::arg("exc_info") = exc_info);
        return py::none();
    };
}

// The class-level `logger`, read only by a child that has none of its own (a pending child; every
// other child's own is found first): the shared logger, kept in the child from then on.
py::object make_logger_slot(py::module_& m) {
    py::object slot_class = pyutil::ClassBuilder(m, "SharedLoggerSlot")
                                .doc("The shared logger, for a child made before it existed.")
                                .def(
                                    "__get__",
                                    [](py::object self, py::object child, py::object) {
                                        // Read on the class itself, there is no child to fill: the
                                        // slot returns itself and no logger is made.
                                        if (child.is_none()) return self;
                                        py::object shared = logger();
                                        // The slot defines `__get__` without `__set__`, so this
                                        // instance attribute takes precedence over it and later
                                        // reads skip the slot.
                                        child.attr("logger") = shared;
                                        return shared;
                                    },
                                    py::arg("instance"), py::arg("owner") = py::none())
                                .build();
    return slot_class();
}

}  // namespace

py::object make_pending_child(py::handle cls, py::handle name) {
    // `object.__new__` runs no `__init__`, which leaves `logger` unset in the instance; setting it
    // here would bypass the slot.
    py::object child =
        py::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__new__")(cls);
    child.attr("name") = name;
    return child;
}

py::object make_named_logger_class(py::module_& m) {
    py::str any("Any");
    return pyutil::ClassBuilder(m, "NamedLogger")
        .doc(
            "A component's logger: the shared logger with the component's name before each "
            "message.")
        .field("name", any)
        .field("logger", any)
        .attr("logger", make_logger_slot(m))
        .def("debug", forward("debug"), py::arg("msg"), py::arg("context") = py::none())
        .def("info", forward("info"), py::arg("msg"), py::arg("context") = py::none())
        .def("warning", forward_with_exc_info("warning"), py::arg("msg"),
             py::arg("context") = py::none(), py::arg("exc_info") = false)
        .def("error", forward_with_exc_info("error"), py::arg("msg"),
             py::arg("context") = py::none(), py::arg("exc_info") = false)
        .def(
            "prefixed",
            [](py::object self, py::object msg) {
                // Both parts go through `str`, so a message need not be text: name `db` and
                // message 5 give `(db) 5`.
                return py::str("(") + py::str(self.attr("name")) + py::str(") ") + py::str(msg);
            },
            py::arg("msg"))
        .build_record();
}

}  // namespace tolcore::utils
