#include "tolcore/integrations/sqlalchemy.hpp"

#include <string_view>

#include "tolcore/integrations/package.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/integrations/sqlalchemy_attributes.hpp"
#include "tolcore/integrations/sqlalchemy_bases.hpp"
#include "tolcore/integrations/sqlalchemy_enums.hpp"
#include "tolcore/integrations/sqlalchemy_listeners.hpp"
#include "tolcore/integrations/sqlalchemy_registries.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

py::module_ sqlalchemy_integration() {
    return integrations_module("sqlalchemy");
}

py::int_ current_thread() {
    return py::int_(PyThread_get_thread_ident());
}

// The listeners that module bodies add are noted from the first import that follows SQLAlchemy's
// event package, which the program's own import of it or of what needs it is (the package is
// loaded with SQLAlchemy, before the plug-in hears of an import). SQLAlchemy's session events
// are defined once `sqlalchemy.orm.events` has run: from then on the plug-in records on which
// thread each session's latest transaction began.
void on_import(py::handle self, py::handle module) {
    if (self.attr("listener_primitives").is_none()) record_listeners(self);
    if (!is_module(module, "sqlalchemy.orm.events")) return;
    if (pyutil::truth(self.attr("listening"))) return;
    py::object threads = self.attr("transaction_threads");
    py::object listener = py::cpp_function(
        [threads](py::object session, py::object) { threads[session] = current_thread(); },
        py::name("after_transaction_create"), py::arg("session"), py::arg("transaction"));
    py::object session_class = pyutil::import_module("sqlalchemy.orm.session").attr("Session");
    pyutil::import_module("sqlalchemy.event")
        .attr("listen")(session_class, "after_transaction_create", listener);
    // Kept: the event registry holds its listeners weakly.
    self.attr("listening") = listener;
}

PyObject* create_function_mementos(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject*) {
    return pyutil::fast_call([&]() -> PyObject* {
        if (nargs < 1 || !find_user_frame(args[0])) Py_RETURN_NONE;
        return sqlalchemy_integration()
            .attr("SqlalchemyTransaction")(py::handle(args[0]))
            .release()
            .ptr();
    });
}

// ---- SqlalchemyTransaction

void end_savepoint(py::handle logger, py::handle savepoint, const char* how);

void begin_savepoints(py::handle self) {
    py::object sessions = pyutil::import_module("sqlalchemy.orm.session").attr("_sessions");
    plugin_memento_class().attr("__post_init__")(self);
    py::object threads = self.attr("plugin").attr("transaction_threads");
    py::int_ thread = current_thread();
    py::list savepoints = self.attr("savepoints");
    try {
        for (py::handle session : py::list(sessions.attr("values")())) {
            if (!pyutil::truth(session.attr("is_active"))) continue;
            if (!threads.attr("get")(session).equal(thread)) continue;
            savepoints.append(session.attr("begin_nested")());
        }
    } catch (py::error_already_set&) {
        // No memento comes of it: the savepoints it began go back.
        py::object logger = self.attr("plugin").attr("logger");
        while (py::len(savepoints) > 0) end_savepoint(logger, savepoints.attr("pop")(), "rollback");
        throw;
    }
}

// Rolls back, innermost first, the savepoints that a run abandoned inside `savepoint` left open,
// as leaving their blocks would have: one that the program opened with a `with` block is left
// through that block's context manager, so that the session forgets the block too.
void roll_back_inside(py::handle savepoint) {
    py::object session = savepoint.attr("session");
    py::object previous = py::none();
    while (pyutil::truth(savepoint.attr("is_active"))) {
        py::object inner = session.attr("get_nested_transaction")();
        if (inner.is_none() || inner.is(savepoint) || inner.is(previous)) return;
        if (py::getattr(session, "_trans_context_manager", py::none()).is(inner)) {
            py::object abandoned =
                py::reinterpret_borrow<py::object>(PyExc_RuntimeError)("the frame restarted");
            inner.attr("__exit__")(py::type::of(abandoned), abandoned, py::none());
        } else {
            inner.attr("rollback")();
        }
        previous = inner;
    }
}

// Runs one step of ending a savepoint; a failure is logged, and the caller goes on all the same.
template <class Step>
void logged(py::handle logger, const char* how, Step step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::dict fields;
        fields["error"] = py::type::of(e.value()).attr("__name__");
        logger.attr("warning")(py::str("Could not end a savepoint with ") + py::str(how), fields);
    }
}

// Ends one savepoint; the caller ends the others all the same.
void end_savepoint(py::handle logger, py::handle savepoint, const char* how) {
    if (!pyutil::truth(savepoint.attr("is_active"))) return;
    if (std::string_view(how) == "rollback")
        logged(logger, how, [&] { roll_back_inside(savepoint); });
    logged(logger, how, [&] { savepoint.attr(how)(); });
}

void end_savepoints(py::handle self, const char* base_operation, const char* how) {
    plugin_memento_class().attr(base_operation)(self);
    py::object logger = self.attr("plugin").attr("logger");
    py::list savepoints = self.attr("savepoints");
    while (py::len(savepoints) > 0) end_savepoint(logger, savepoints.attr("pop")(), how);
}

void make_transaction_class(py::module_& m) {
    record_builder(m, "SqlalchemyTransaction", plugin_memento_class(),
                   "Savepoints around a debugged function's run: rolled back when it restarts.")
        .field("savepoints", any_type(), later_field(py::list()))
        .def("__post_init__", &begin_savepoints)
        .def("restore", [](py::handle self) { end_savepoints(self, "restore", "rollback"); })
        .def("cleanup", [](py::handle self) { end_savepoints(self, "cleanup", "commit"); })
        .build_dataclass_into_module();
}

// A field that starts as a dictionary of its own.
py::dict dictionary_field() {
    py::dict field;
    field["init"] = false;
    field["default_factory"] = py::module_::import("builtins").attr("dict");
    return field;
}

void make_plugin_class(py::module_& m) {
    py::object weak_dictionary = pyutil::import_module("weakref").attr("WeakKeyDictionary");
    py::dict threads;
    threads["init"] = false;
    threads["default_factory"] = weak_dictionary;
    record_builder(m, "SqlalchemyPlugin", plugin_class(),
                   "Savepoints on the sessions of a debugged function, undone when it restarts.")
        .field("transaction_threads", any_type(), pyutil::dataclass_field(threads))
        .field("listening", any_type(), later_field(py::none()))
        .field("program_listeners", any_type(), pyutil::dataclass_field(dictionary_field()))
        .field("asked_listeners", any_type(), pyutil::dataclass_field(dictionary_field()))
        .field("listeners_before", any_type(), pyutil::dataclass_field(dictionary_field()))
        .field("listener_changes", any_type(), later_field(py::list()))
        .field("listener_primitives", any_type(), later_field(py::none()))
        .attr("name", py::str("Sqlalchemy"))
        .def("on_import", &on_import, py::arg("module"))
        .def(
            "on_before_reload", [](py::handle self, py::handle) { forget_asked_listeners(self); },
            py::arg("path"))
        .def(
            "on_after_reload",
            [](py::handle self, py::handle, py::handle actions) {
                refresh_enum_types(actions, self.attr("logger"));
                settle_listeners(self, actions);
            },
            py::arg("path"), py::arg("actions"))
        .def(
            "on_after_rollback",
            [](py::handle self, py::handle, py::handle actions) {
                refresh_enum_types(actions, self.attr("logger"));
                put_listeners_back(self, actions);
            },
            py::arg("path"), py::arg("actions"))
        .attr("create_function_mementos",
              pyutil::fast_method(m, "create_function_mementos", &create_function_mementos))
        .def(
            "reload_context",
            [](py::handle self, py::object first, py::object second) {
                py::object context =
                    sqlalchemy_integration().attr("SqlalchemyReloadContext")(first, second);
                context.attr("plugin") = self;
                return context;
            },
            py::arg("first"), py::arg("second"))
        .def(
            "equality_comparers",
            [](py::handle) {
                return py::list(py::make_tuple(mapped_attribute_class(), declarative_base_class()));
            })
        .build_dataclass_into_module();
}

}  // namespace

void sqlalchemy_body(py::module_& m) {
    bind_mapped_attribute_kind(m);
    bind_declarative_base_kind(m);
    make_sqlalchemy_reload_context_class(m);
    make_transaction_class(m);
    make_plugin_class(m);
    m.attr("__all__") = py::list(
        py::make_tuple("SqlalchemyPlugin", "SqlalchemyTransaction", "MappedAttributeObject"));
}

py::object sqlalchemy_plugin_class() {
    return sqlalchemy_integration().attr("SqlalchemyPlugin");
}

}  // namespace tolcore::integrations
