#include "tolcore/frame_reload/instrumenter.hpp"

#include "tolcore/compat.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/frame_reload/contract.hpp"
#include "tolcore/frame_reload/frame_services.hpp"
#include "tolcore/frame_reload/instrumentation.hpp"
#include "tolcore/frame_reload/prologues.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::frame_reload {

namespace {

py::object builtins() {
    return pyutil::import_module("builtins");
}

// ---- frame exits

// A frame holds its mementos in `__mementos__`: for a function a local, for a module a
// global, for a class body an entry of its namespace.
py::object mementos_of(py::handle frame) {
    if (!is_instrumented_code(frame.attr("f_code"))) return py::none();
    py::object locals = frame.attr("f_locals");
    return locals.attr("get")(pyutil::name<"__mementos__">());
}

void cleanup_mementos(py::handle mementos) {
    for (py::handle memento : py::list(py::reinterpret_borrow<py::object>(mementos)))
        memento.attr("cleanup")();
}

// ---- memento providers

// What each provider asks the plug-ins for, by the builtins name it is installed under.
struct Provider {
    const char* method;
    const char* builtin;
    const char* hook;
};
constexpr Provider kProviders[] = {
    {"function_mementos", "__create_function_mementos__", "create_function_mementos"},
    {"module_mementos", "__create_module_mementos__", "create_module_mementos"},
    {"class_mementos", "__create_class_mementos__", "create_class_mementos"},
};

// An attribute the object holds in its own dictionary, read there; any other (a class attribute,
// a property) through the usual lookup. The records read on every instrumented call (the
// instrumenter, the engine, the plug-in manager) define no descriptors for these names.
py::object own_attribute(py::handle obj, py::handle name) {
    PyObject* dict = compat::instance_dict(obj.ptr());
    if (dict) {
        PyObject* found = PyDict_GetItemWithError(dict, name.ptr());
        if (found) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return pyutil::require_new(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

// The active plug-ins, read afresh at each call so that plug-ins activated later take part.
py::object active_plugins(py::handle instrumenter) {
    py::object core = own_attribute(instrumenter, pyutil::name<"core">());
    py::object integrations = own_attribute(core, pyutil::name<"integrations">());
    return own_attribute(integrations, pyutil::name<"plugins">());
}

py::object collect_mementos(py::handle instrumenter, py::handle hook) {
    py::object plugins = active_plugins(instrumenter);
    // Every instrumented frame asks as it starts: without plug-ins the answer is at hand.
    if ((PyTuple_CheckExact(plugins.ptr()) || PyList_CheckExact(plugins.ptr())) &&
        PySequence_Fast_GET_SIZE(plugins.ptr()) == 0)
        return pyutil::require_new(PyList_New(0));
    py::list mementos;
    core::internal_guard([&] {
        for (py::handle plugin : py::list(plugins)) {
            py::object memento = py::getattr(plugin, hook)();
            if (pyutil::truth(memento)) mementos.append(memento);
        }
    });
    return mementos;
}

// The providers as methods of the instrumenter: the hook's name is their data.
PyObject* provider_method(PyObject* hook, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    return pyutil::fast_call([&]() -> PyObject* {
        if (nargs != 1 || (kwnames && PyTuple_GET_SIZE(kwnames) > 0))
            pyutil::raise(PyExc_TypeError, "a memento provider takes no arguments");
        return collect_mementos(args[0], hook).release().ptr();
    });
}

// The providers in builtins, which every instrumented frame calls as it starts: functions bound
// to their instrumenter, called without a method object in between.
template <pyutil::Literal Hook>
PyObject* bound_provider(PyObject* self, PyObject* const*, Py_ssize_t nargs) {
    return pyutil::fast_call([&]() -> PyObject* {
        if (nargs != 0) pyutil::raise(PyExc_TypeError, "a memento provider takes no arguments");
        return collect_mementos(self, pyutil::name<Hook>()).release().ptr();
    });
}

constexpr const char* kProviderDoc = "The mementos the active plug-ins take.";
// Kept for the life of the process: the functions made from them refer to them.
PyMethodDef bound_providers[] = {
    {"function_mementos",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(&bound_provider<"create_function_mementos">)),
     METH_FASTCALL, kProviderDoc},
    {"module_mementos",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(&bound_provider<"create_module_mementos">)),
     METH_FASTCALL, kProviderDoc},
    {"class_mementos",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(&bound_provider<"create_class_mementos">)),
     METH_FASTCALL, kProviderDoc},
};

// ---- set-up

// The frame-reload module's operations are C++: the debugger sees no frame of theirs, so its
// table of files not to trace needs no entry for them.
void hide_from_debugger(py::handle) {}

void set_up(py::handle self) {
    self.attr("hide_from_debugger")();
    services::frame_exit_callbacks(self.attr("debugger")).append(self.attr("handle_frame_exit"));
    py::object b = builtins();
    py::object module_name = py::type::handle_of(self).attr("__module__");
    for (size_t i = 0; i < std::size(kProviders); ++i)
        py::setattr(b, kProviders[i].builtin,
                    pyutil::require_new(
                        PyCFunction_NewEx(&bound_providers[i], self.ptr(), module_name.ptr())));
    py::setattr(b, self.attr("sys_var"), pyutil::import_module("sys"));
}

py::object frame_mode_class(py::module_& m) {
    return pyutil::ClassBuilder(m, "FrameMode", py::tuple(), "FrameInstrumenter.FrameMode")
        .doc("The modes an instrumented frame can be in, as its prologue compares them.")
        .attr("RESTART", py::str(kRestart))
        .attr("DROP", py::str(kDrop))
        .attr("STALE", py::str(kStale))
        .build();
}

}  // namespace

void handle_frame_exit(py::handle, py::handle frame) {
    py::object mementos = mementos_of(frame);
    if (!mementos.is_none() && pyutil::truth(mementos)) cleanup_mementos(mementos);
}

void restore_mementos(py::handle mementos) {
    for (py::handle memento : py::list(py::reinterpret_borrow<py::object>(mementos)))
        memento.attr("restore")();
}

py::object make_frame_instrumenter_class(py::module_& m) {
    py::object any = pyutil::import_module("typing").attr("Any");
    pyutil::ClassBuilder b(m, "FrameInstrumenter");
    b.doc("Prepares watched code for frame restarts and moves a held frame to its prologue.")
        .field("core", any)
        .field("debugger", any)
        .dataclass_option("repr", py::bool_(false))
        .attr("mode_var", py::str(kModeVar))
        .attr("sys_var", py::str(kSysVar))
        .attr("mementos_var", py::str(kMementosVar))
        .attr("indent", py::str(kIndent))
        .attr("FrameMode", frame_mode_class(m))
        .def("__post_init__", &set_up)
        .def("handle_frame_exit", &handle_frame_exit, py::arg("frame"))
        .def("hide_from_debugger", &hide_from_debugger)
        .def_classmethod(
            "is_instrumented_code",
            [](py::handle, py::handle code) { return is_instrumented_code(code); }, py::arg("code"))
        .def(
            "cleanup_mementos", [](py::handle, py::handle mementos) { cleanup_mementos(mementos); },
            py::arg("mementos"))
        .def(
            "function_prologue",
            [](py::handle, py::handle node) {
                PrologueTemplates templates;
                return add_function_prologue(node, templates);
            },
            py::arg("node"))
        .def(
            "module_prologue",
            [](py::handle, py::handle node) {
                PrologueTemplates templates;
                return add_module_prologue(node, templates);
            },
            py::arg("node"))
        .def(
            "class_prologue",
            [](py::handle, py::handle node) {
                PrologueTemplates templates;
                return add_class_prologue(node, templates);
            },
            py::arg("node"))
        .def(
            "instrument_source",
            [](py::handle, py::handle tree) { return instrument_source(tree); }, py::arg("tree"))
        .def(
            "add_super_cells", [](py::handle, py::handle tree) { return add_super_cells(tree); },
            py::arg("tree"))
        .def(
            "rewrite_comprehensions",
            [](py::handle, py::handle tree) { return rewrite_comprehensions(tree); },
            py::arg("tree"))
        .def(
            "apply_super_cells", [](py::handle, py::handle tree) { return add_super_cells(tree); },
            py::arg("tree"))
        .def("inject_module", &inject_module, py::arg("module_symbol"), py::arg("tree"))
        .def("jump_to_handler", &jump_to_handler, py::arg("live_frame"));
    for (const Provider& provider : kProviders)
        b.attr(provider.method, pyutil::fast_method(m, provider.method, &provider_method,
                                                    kProviderDoc, py::str(provider.hook)));
    return b.build_dataclass();
}

}  // namespace tolcore::frame_reload
