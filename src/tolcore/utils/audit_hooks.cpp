#include "tolcore/utils/audit_hooks.hpp"

#include <string>
#include <string_view>

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/package.hpp"

namespace tolcore::utils {

namespace {

// A program's hook as the interpreter's list holds it.
struct ProgramAuditHook {
    py::object hook;
};

// threading's record of the running threads by ident, and the interpreter's `sys.addaudithook`:
// held for good (the interpreter's end must not see them released late), read with the
// interpreter lock held.
PyObject* threads_by_ident = nullptr;
PyObject* interpreters_adder = nullptr;

constexpr std::string_view kEnginePrefix = "tolvane-";

// Whether the thread that threading records for this ident is named as the engine's; unknown
// (-1) for a thread that threading does not record yet (one that is starting).
int named_as_engines() {
    py::object ident = py::int_(PyThread_get_thread_ident());
    PyObject* found = PyDict_GetItemWithError(threads_by_ident, ident.ptr());
    if (!found) {
        PyErr_Clear();
        return -1;
    }
    auto thread = py::reinterpret_borrow<py::object>(found);
    py::object name = py::getattr(thread, "_name", py::none());
    if (!PyUnicode_Check(name.ptr())) return 0;
    std::string text = py::str(name).cast<std::string>();
    return text.rfind(kEnginePrefix, 0) == 0 ? 1 : 0;
}

// The filter's class, made with the first hook that the program adds (a start makes none).
void define_filter_class() {
    if (py::detail::get_type_info(typeid(ProgramAuditHook))) return;
    py::class_<ProgramAuditHook>(utils_package(), "_ProgramAuditHook",
                                 "A program's audit hook, which hears the program's events.")
        .def("__call__",
             [](const ProgramAuditHook& self, py::object event, py::object args) {
                 if (on_engine_thread()) return py::object(py::none());
                 return self.hook(event, args);
             })
        .def_property_readonly("__cantrace__",
                               [](const ProgramAuditHook& self) {
                                   return py::getattr(self.hook, "__cantrace__", py::bool_(false));
                               })
        .def_property_readonly("__wrapped__",
                               [](const ProgramAuditHook& self) { return self.hook; });
}

py::object add_filtered(py::args args, py::kwargs kwargs) {
    auto adder = py::reinterpret_borrow<py::object>(interpreters_adder);
    // One hook, by place or by its keyword; anything else is the interpreter's to refuse.
    py::object hook;
    if (args.size() == 1 && kwargs.size() == 0) hook = args[0];
    if (args.size() == 0 && kwargs.size() == 1 && kwargs.contains("hook")) hook = kwargs["hook"];
    if (!hook) return adder(*args, **kwargs);
    define_filter_class();
    return adder(py::cast(ProgramAuditHook{std::move(hook)}));
}

}  // namespace

bool on_engine_thread() {
    if (!threads_by_ident) return false;
    // A thread keeps its name: the answer holds for the thread's life, once threading records it.
    thread_local int known = -1;
    if (known < 0) known = named_as_engines();
    return known == 1;
}

void filter_program_audit_hooks() {
    if (interpreters_adder) return;
    py::object threading = pyutil::import_module("threading");
    py::object active = threading.attr("_active");
    py::module_ sys = pyutil::import_module("sys");
    py::object adder = sys.attr("addaudithook");
    threads_by_ident = active.release().ptr();
    interpreters_adder = adder.release().ptr();
    sys.attr("addaudithook") =
        py::cpp_function(&add_filtered, py::name("addaudithook"),
                         py::doc("Adds an audit hook, which hears the program's events."));
}

py::object audit_hook_of(py::handle entry) {
    if (py::detail::get_type_info(typeid(ProgramAuditHook)) &&
        py::isinstance<ProgramAuditHook>(entry))
        return entry.cast<const ProgramAuditHook&>().hook;
    return py::reinterpret_borrow<py::object>(entry);
}

}  // namespace tolcore::utils
