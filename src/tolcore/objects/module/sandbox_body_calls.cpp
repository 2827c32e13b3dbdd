#include "tolcore/objects/module/sandbox_body_calls.hpp"

#include "tolcore/code_tools/ast_tools.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

long module_body_line(PyObject* run_namespace) {
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    py::object held;                           // the frame reached last, when not the first
    while (frame) {
        auto globals = py::reinterpret_steal<py::object>(PyFrame_GetGlobals(frame));
        auto code =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
        if (globals.ptr() == run_namespace &&
            py::str(code.attr("co_name")).equal(py::str("<module>")))
            return PyFrame_GetLineNumber(frame);
        held =
            py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(PyFrame_GetBack(frame)));
        frame = reinterpret_cast<PyFrameObject*>(held.ptr());
    }
    return 0;
}

bool of_the_run(py::handle callable, py::handle run_namespace) {
    py::object function = py::reinterpret_borrow<py::object>(callable);
    for (const char* inner : {"__func__", "func"})
        if (py::hasattr(function, inner) && !PyFunction_Check(function.ptr()))
            function = function.attr(inner);
    return PyFunction_Check(function.ptr()) &&
           PyFunction_GET_GLOBALS(function.ptr()) == run_namespace.ptr();
}

ChangedStatements::ChangedStatements(py::handle old_text, py::handle new_text)
    : statements_(code_tools::parse_body(new_text)),
      dump_(pyutil::import_module("ast").attr("dump")) {
    for (py::handle statement : code_tools::parse_body(old_text))
        kept_.insert(py::cast<std::string>(dump_(statement)));
}

bool ChangedStatements::added_or_changed_at(long line) const {
    for (py::handle statement : statements_)
        if (py::cast<long>(statement.attr("lineno")) <= line &&
            line <= py::cast<long>(statement.attr("end_lineno")))
            return added_or_changed(statement);
    return false;
}

bool ChangedStatements::added_or_changed(py::handle statement) const {
    return !kept_.count(py::cast<std::string>(dump_(statement)));
}

}  // namespace tolcore::objects
