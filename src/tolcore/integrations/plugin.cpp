/*
 * Builds the Python base classes of the integrations and the helpers they share. `base_body` puts
 * the classes into the base module, and accessors such as `plugin_class` and `pair_context` fetch
 * them from there by name. `record_builder` and `later_field` fix the dataclass options of the
 * records, while `make_reload_context_class` wraps plain enter, leave and settle functions in a
 * context manager. `find_user_frame` takes the debugger's breakpoints, picks those of the entered
 * code's file by canonical path, and matches them by function name or by line.
 */
#include "tolcore/integrations/plugin.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "tolcore/core/memento.hpp"
#include "tolcore/debugger/breakpoint.hpp"
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/integrations/package.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::integrations {

namespace {

using pyutil::name;

// The memento hooks of the base, asked at every entry of instrumented code: no memento.
PyObject* no_memento(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
    Py_RETURN_NONE;
}

// The code of the instrumented function being entered: the innermost Python frame's when it
// is instrumented (the provider and a hook written in C++ leave no frame), else its caller's (a
// hook written in Python). None outside instrumented code.
py::object entered_code() {
    PyFrameObject* frame = PyEval_GetFrame();
    if (!frame) return py::none();
    // PyEval_GetFrame lends its reference, hence the borrow; PyFrame_GetCode and PyFrame_GetBack
    // return new ones, hence the steals below.
    py::object current = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(frame));
    // Two levels are enough: when a Python hook asks, level 0 is the hook's own frame and level 1
    // the function it was called for. A null back frame ends the loop early.
    for (int level = 0; level < 2 && current; ++level) {
        auto* f = reinterpret_cast<PyFrameObject*>(current.ptr());
        py::object code =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(f)));
        if (frame_reload::is_instrumented_code(code)) return code;
        current =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(f)));
    }
    return py::none();
}

// The first and last line of the code's own text.
std::pair<long, long> line_range(py::handle code) {
    long first = code.attr("co_firstlineno").cast<long>();
    long last = first;
    for (py::handle entry : code.attr("co_lines")()) {
        py::handle line = py::reinterpret_borrow<py::tuple>(entry)[2];
        if (!line.is_none()) last = std::max(last, line.cast<long>());
    }
    return {first, last};
}

// A breakpoint names no function when pydevd had none to give it ("None").
bool names_no_function(py::handle func_name) {
    if (func_name.is_none()) return true;
    // A value that is neither None nor text counts as a name; the caller then compares it with the
    // function's name by equality.
    if (!PyUnicode_Check(func_name.ptr())) return false;
    return PyUnicode_GetLength(func_name.ptr()) == 0 ||
           PyUnicode_CompareWithASCIIString(func_name.ptr(), "None") == 0;
}

// A breakpoint with a function name is decided by that name alone, whatever its line. `co_name` is
// unqualified, so one that names `save` matches the `save` methods of two classes in the same
// file.
bool holds_breakpoint(py::handle breakpoints, py::handle code) {
    py::object function = code.attr("co_name");
    std::optional<std::pair<long, long>> lines;
    py::list items = py::reinterpret_borrow<py::object>(breakpoints).attr("items")();
    for (py::handle item : items) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object func_name = py::getattr(pair[1], "func_name", py::none());
        if (names_no_function(func_name)) {
            if (!PyLong_Check(pair[0].ptr())) continue;
            // Worked out at the first nameless breakpoint and reused for the others, as it walks
            // the code's whole line table.
            if (!lines) lines = line_range(code);
            long line = pair[0].cast<long>();
            if (line >= lines->first && line <= lines->second) return true;
        } else if (func_name.equal(function)) {
            return true;
        }
    }
    return false;
}

// `name` is read from the type, so each plug-in class logs under its own constant.
py::object plugin_logger(py::handle self) {
    return utils::logger().attr("get_child")(py::type::of(self).attr("name"));
}

py::object make_pair_context_class(py::module_& m) {
    return pyutil::ClassBuilder(m, "ReloadContext")
        .doc("A plug-in's reload context that changes nothing: entry gives back the pair.")
        .def(
            "__init__",
            [](py::handle self, py::object first, py::object second) {
                self.attr("pair") = py::make_tuple(first, second);
            },
            py::arg("first"), py::arg("second"))
        .def("__enter__", [](py::handle self) { return self.attr("pair"); })
        .def("__exit__", [](py::handle, py::args) { return py::none(); })
        .build_into_module();
}

}  // namespace

py::object make_reload_context_class(py::module_& m, const char* name, const char* doc,
                                     ContextStep enter, ContextStep leave, ContextStep settle) {
    return pyutil::ClassBuilder(m, name)
        .doc(doc)
        .def(
            "__init__",
            [](py::handle self, py::object first, py::object second) {
                self.attr("pair") = py::make_tuple(first, second);
                self.attr("saved") = py::none();
            },
            py::arg("first"), py::arg("second"))
        .def("__enter__",
             [enter, leave](py::handle self) {
                 // Python does not call `__exit__` when `__enter__` raises, so a half-done entry
                 // is undone here. A `leave` must therefore cope with `saved` still None or only
                 // partly filled.
                 try {
                     enter(self);
                 } catch (...) {
                     leave(self);
                     throw;
                 }
                 return self.attr("pair");
             })
        .def("__exit__",
             [leave, settle](py::handle self, py::args exit_values) {
                 leave(self);
                 // The first exit value is the exception's type, None when the scope ended
                 // normally. `settle` sees the state that `leave` has put back, and does not run
                 // if `leave` raises.
                 if (settle && exit_values.size() > 0 && exit_values[0].is_none()) settle(self);
                 // None is falsy, so an error from inside the scope goes on to the caller.
                 return py::none();
             })
        .build_into_module();
}

namespace {

void make_plugin_class(py::module_& m) {
    py::object any = any_type();
    record_builder(m, "Plugin", py::handle(),
                   "The base of the framework integrations: every hook does nothing by default.")
        .field("manager", any)
        .field("logger", any, later_field(py::none()))
        .attr("name", py::none())
        .def("__post_init__",
             [](py::handle self) {
                 // Runs after the generated constructor has set the fields, replacing the None
                 // that `logger` starts with. A derived class with its own `__post_init__` has to
                 // call this one to get a logger.
                 self.attr("logger") = plugin_logger(self);
                 self.attr("logger").attr("info")(py::str("Creating plugin"));
             })
        .def("enable", [](py::handle) {})
        .def(
            "on_import", [](py::handle, py::handle) {}, py::arg("module"))
        .def(
            "on_before_reload", [](py::handle, py::handle) {}, py::arg("path"))
        .def(
            "on_after_reload", [](py::handle, py::handle, py::handle) {}, py::arg("path"),
            py::arg("actions"))
        .def(
            "on_after_rollback", [](py::handle, py::handle, py::handle) {}, py::arg("path"),
            py::arg("actions"))
        .def(
            "on_other_modified", [](py::handle, py::handle) {}, py::arg("path"))
        .def("equality_comparers", [](py::handle) { return py::list(); })
        .attr("create_function_mementos",
              pyutil::fast_method(m, "create_function_mementos", &no_memento))
        .attr("create_class_mementos", pyutil::fast_method(m, "create_class_mementos", &no_memento))
        .attr("create_module_mementos",
              pyutil::fast_method(m, "create_module_mementos", &no_memento))
        .def(
            "reload_context",
            [](py::handle, py::object first, py::object second) {
                return pair_context(std::move(first), std::move(second));
            },
            py::arg("first"), py::arg("second"))
        .def(
            "is_module",
            [](py::handle, py::handle module, py::handle text) {
                py::object value = py::getattr(module, "__name__", py::none());
                // A missing `__name__` also reads as None above; without this check a nameless
                // object would equal a `text` of None.
                if (value.is_none() && !py::hasattr(module, "__name__")) return false;
                return value.equal(text);
            },
            py::arg("module"), py::arg("name"))
        .def("find_user_frame", [](py::handle self) { return find_user_frame(self); })
        .build_dataclass_into_module();
}

void make_plugin_memento_class(py::module_& m) {
    py::object any = any_type();
    record_builder(m, "PluginMemento", core::memento_module().attr("Memento"),
                   "The base of the states that plug-ins save for a frame of instrumented code.")
        .field("plugin", any)
        .build_dataclass_into_module();
}

}  // namespace

void base_body(py::module_& m) {
    make_pair_context_class(m);
    make_plugin_class(m);
    make_plugin_memento_class(m);
    // `ReloadContext` is left out of the public names; `pair_context` reaches it as a module
    // attribute.
    m.attr("__all__") = py::list(py::make_tuple("Plugin", "PluginMemento"));
}

py::module_ base_module() {
    return integrations_module("base");
}

py::object plugin_class() {
    return base_module().attr("Plugin");
}

py::object plugin_memento_class() {
    return base_module().attr("PluginMemento");
}

// A null `base` gives a class without explicit bases, as for `Plugin`. With `eq` off the inherited
// comparison and hash remain; the dataclass default would set `__hash__` to None, and instances
// could not be dictionary keys.
pyutil::ClassBuilder record_builder(py::handle module, const char* name, py::handle base,
                                    const char* doc) {
    pyutil::ClassBuilder builder(module, name, base ? py::make_tuple(base) : py::tuple());
    builder.doc(doc)
        .dataclass_option("repr", py::bool_(false))
        .dataclass_option("eq", py::bool_(false));
    return builder;
}

py::object later_field(py::object value) {
    py::dict options;
    options["init"] = false;
    // Dataclasses refuse a list as a plain default, so its type becomes the factory. Each instance
    // starts with an empty list: items in `value` are not carried over. Other unhashable defaults,
    // such as a dictionary, need a field with a factory of their own.
    if (PyList_CheckExact(value.ptr()))
        options["default_factory"] = py::type::of(value);
    else
        options["default"] = value;
    return pyutil::dataclass_field(options);
}

py::object any_type() {
    return pyutil::import_module("typing").attr("Any");
}

py::object pair_context(py::object first, py::object second) {
    return base_module().attr("ReloadContext")(std::move(first), std::move(second));
}

bool is_module(py::handle module, const char* text) {
    py::object value =
        py::reinterpret_steal<py::object>(PyObject_GetAttr(module.ptr(), name<"__name__">().ptr()));
    // Whatever error the lookup raised is cleared and counts as no match, so the caller has no
    // Python error pending.
    if (!value) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
}

bool find_user_frame(py::handle plugin) {
    py::object core = plugin.attr("manager").attr("core");
    py::object bridge = py::getattr(core, "debugger", py::none());
    // Asked first because it is cheap: without an attached debugger no frame is walked and no path
    // resolved.
    if (bridge.is_none() || !pyutil::truth(bridge.attr("py_db"))) return false;
    py::object code = entered_code();
    if (code.is_none()) return false;
    // Paths compared as the files they reach, as the debugger compares its breakpoints'.
    py::object file = debugger::canonical_path(code.attr("co_filename"));
    py::object found = py::none();
    py::list files = bridge.attr("breakpoints_copy")().attr("items")();
    for (py::handle item : files) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // A later name of the same file replaces an earlier one, as in a mapping by path.
        if (debugger::canonical_path(pair[0]).equal(file)) found = pair[1];
    }
    // Covers both a file that has no entry, where `found` is still None, and one whose mapping of
    // breakpoints is empty.
    if (!pyutil::truth(found)) return false;
    return holds_breakpoint(found, code);
}

}  // namespace tolcore::integrations
