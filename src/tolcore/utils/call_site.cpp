#include "tolcore/utils/call_site.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

#include <frameobject.h>

#include <cstring>

namespace tolcore::utils {

namespace {

thread_local const CallSite* current_site = nullptr;

PyObject* innermost_frame() {
    return reinterpret_cast<PyObject*>(PyEval_GetFrame());
}

// traceback.print_stack's text of `frame` and its callers, without the last newline.
py::object stack_text(PyObject* frame) {
    py::object buffer = pyutil::import_module("io").attr("StringIO")();
    buffer.attr("write")("Stack (most recent call last):\n");
    pyutil::import_module("traceback")
        .attr("print_stack")(py::handle(frame ? frame : Py_None), py::arg("file") = buffer);
    py::str text = buffer.attr("getvalue")();
    buffer.attr("close")();
    if (text.attr("endswith")("\n").cast<bool>()) return text[py::slice(0, -1, 1)];
    return text;
}

}  // namespace

CallSite python_call_site() {
    return CallSite{innermost_frame()};
}

CallSite cpp_call_site(const Where& where) {
    // Source paths as built; from "tolcore/" on they name the engine's own file.
    const char* file = where.file_name();
    if (const char* at = std::strstr(file, "tolcore/")) file = at;
    return CallSite{nullptr, file, where.line(), where.function_name()};
}

CallSiteScope::CallSiteScope(const CallSite* site) : saved_(current_site) {
    current_site = site;
}

CallSiteScope::~CallSiteScope() {
    current_site = saved_;
}

py::object find_caller(py::object, py::object stack_info, py::args, py::kwargs) {
    const CallSite* site = current_site;
    const bool with_stack = pyutil::truth(stack_info);
    if (site && site->file) {
        return py::make_tuple(site->file, site->line, site->function,
                              with_stack ? stack_text(innermost_frame()) : py::object(py::none()));
    }
    py::object srcfile = pyutil::import_module("logging").attr("_srcfile");
    py::object normcase = pyutil::import_module("os.path").attr("normcase");
    PyObject* start = site ? site->frame : innermost_frame();
    py::object frame = start ? py::reinterpret_borrow<py::object>(start) : py::object(py::none());
    while (!frame.is_none()) {
        py::object code = frame.attr("f_code");
        if (normcase(code.attr("co_filename")).equal(srcfile)) {
            frame = frame.attr("f_back");
            continue;
        }
        return py::make_tuple(code.attr("co_filename"), frame.attr("f_lineno"),
                              code.attr("co_name"),
                              with_stack ? stack_text(frame.ptr()) : py::object(py::none()));
    }
    return py::make_tuple("(unknown file)", 0, "(unknown function)", py::none());
}

}  // namespace tolcore::utils
