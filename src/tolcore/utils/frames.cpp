#include "tolcore/utils/frames.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/pyutil/recursion_room.hpp"
#include "tolcore/utils/package.hpp"

namespace tolcore::utils {

namespace {

// The frame to produce next: the start frame first, then the f_back of the last one produced
// (read only when the next frame is asked for).
py::object next_frame(py::object self) {
    py::object current;
    if (!self.attr("_started").cast<bool>()) {
        self.attr("_started") = true;
        current = self.attr("_start");
        self.attr("_start") = py::none();
    } else {
        py::object last = self.attr("_last");
        current = last.is_none() ? py::object(py::none()) : py::object(last.attr("f_back"));
    }
    if (self.attr("_skip").cast<bool>())
        while (!current.is_none() && is_debugger_frame(current)) current = current.attr("f_back");
    self.attr("_last") = current;
    if (current.is_none()) pyutil::raise(PyExc_StopIteration);
    return current;
}

void body(py::module_& m) {
    py::list all;
    for (const char* name : {"iter_frames", "get_main_frame", "is_pydevd_suspend_frame",
                             "is_debugger_frame", "locals_to_fast"})
        all.append(name);
    m.attr("__all__") = all;

    py::object iterator = pyutil::ClassBuilder(m, "FrameIterator")
                              .doc("A frame and its callers, innermost first, produced lazily.")
                              .def("__iter__", [](py::object self) { return self; })
                              .def("__next__", &next_frame)
                              .build();
    m.attr("FrameIterator") = iterator;
    m.def(
        "iter_frames",
        [iterator](py::object frame, py::object skip_debugger) {
            py::object it = iterator();
            it.attr("_start") = frame;
            it.attr("_last") = py::none();
            it.attr("_started") = false;
            it.attr("_skip") = py::bool_(skip_debugger);
            return it;
        },
        py::arg("frame"), py::arg("skip_debugger") = false,
        "The frame and each of its callers, innermost first.");
    m.def("get_main_frame", &get_main_frame,
          "The innermost non-debugger frame of the main thread.");
    m.def(
        "is_pydevd_suspend_frame", [](py::object f) { return is_pydevd_suspend_frame(f); },
        py::arg("frame"), "Whether the frame is the debugger back end's suspension wait.");
    m.def(
        "is_debugger_frame", [](py::object f) { return is_debugger_frame(f); }, py::arg("frame"),
        "Whether the frame runs code of the debugger back end.");
    m.def(
        "locals_to_fast", [](py::object f) { locals_to_fast(f); }, py::arg("frame"),
        "Writes the frame's f_locals back into its variables.");
}

}  // namespace

bool launcher_run_by_another_program() {
    auto text = [](py::handle code, const char* name) {
        py::object value = code.attr(name);
        return PyUnicode_Check(value.ptr()) ? py::cast<std::string>(value) : std::string();
    };
    auto ends_with = [](const std::string& s, std::string_view end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    };
    // The callers of the launcher's outermost frame, outermost last: (file, function) of each.
    std::vector<std::pair<std::string, std::string>> callers;
    bool launcher_seen = false;
    PyFrameObject* current = PyEval_GetFrame();
    py::object held = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(current));
    while (current) {
        auto code = py::reinterpret_steal<py::object>(
            reinterpret_cast<PyObject*>(PyFrame_GetCode(current)));
        std::string file = text(code, "co_filename"), function = text(code, "co_name");
        if (ends_with(file, "tolvane/__main__.py")) {
            launcher_seen = true;
            callers.clear();
        } else if (launcher_seen) {
            // A debugger that runs the launcher (pdb, which starts it again in this process
            // once it returns; the IDE's back end, which holds its own end) keeps the end.
            py::handle frame(reinterpret_cast<PyObject*>(current));
            if (ends_with(file, "/bdb.py") || is_debugger_frame(frame)) return false;
            callers.emplace_back(file, function);
        }
        held = py::reinterpret_steal<py::object>(
            reinterpret_cast<PyObject*>(PyFrame_GetBack(current)));
        current = reinterpret_cast<PyFrameObject*>(held.ptr());
    }
    if (!launcher_seen || callers.empty()) return false;
    // A console script's module body calls the launcher's main().
    if (callers.size() == 1) return callers[0].second != "<module>";
    auto of_runpy = [&](const std::pair<std::string, std::string>& caller) {
        return caller.first == "<frozen runpy>" || ends_with(caller.first, "/runpy.py");
    };
    return !(callers.size() == 2 && of_runpy(callers[0]) && of_runpy(callers[1]) &&
             callers[1].second == "_run_module_as_main");
}

py::module_ frames_module() {
    utils_package();
    return pyutil::submodule("utils.frames", &body);
}

bool is_debugger_frame(py::handle frame) {
    py::object file = frame.attr("f_code").attr("co_filename");
    for (auto part : pyutil::path_parts(file)) {
        if (part.equal(py::str("pydev")) || part.equal(py::str("pydevd"))) return true;
    }
    return false;
}

bool is_pydevd_suspend_frame(py::handle frame) {
    py::object code = frame.attr("f_code");
    if (!py::str(code.attr("co_filename")).attr("__contains__")("pydevd.py").cast<bool>())
        return false;
    return py::str(code.attr("co_name")).attr("__contains__")("do_wait_suspend").cast<bool>();
}

py::object get_main_frame() {
    auto threading = pyutil::import_module("threading");
    py::object ident = threading.attr("main_thread")().attr("ident");
    if (ident.is_none()) pyutil::assertion_failed();
    py::object frame = pyutil::import_module("sys").attr("_current_frames")()[ident];
    while (is_debugger_frame(frame)) {
        py::object back = frame.attr("f_back");
        if (back.is_none()) pyutil::raise(PyExc_RuntimeError, "Could not retrieve main frame");
        frame = back;
    }
    return frame;
}

void locals_to_fast(py::handle frame) {
    if (!PyFrame_Check(frame.ptr()))
        pyutil::raise(PyExc_TypeError, "locals_to_fast expects a frame");
    compat::write_back_locals(reinterpret_cast<PyFrameObject*>(frame.ptr()));
    if (PyErr_Occurred()) throw py::error_already_set();
}

void exec_below_nothing(py::handle code, py::handle globals) {
    if (!PyCode_Check(code.ptr()) || !PyDict_Check(globals.ptr())) {
        py::object exec = pyutil::import_module("builtins").attr("exec");
        pyutil::ProgramLimit limit;
        compat::HiddenCallers below_nothing;
        exec(code, globals);
        return;
    }
    // A code object is evaluated as the interpreter evaluates its main module, with no call of
    // exec() in between (which would take one level of the recursion limit), after exec()'s own
    // step: a namespace without `__builtins__` is given the caller's.
    if (!pyutil::require(PyDict_Contains(globals.ptr(), py::str("__builtins__").ptr())))
        pyutil::require(PyDict_SetItemString(globals.ptr(), "__builtins__", PyEval_GetBuiltins()));
    pyutil::ProgramLimit limit;
    compat::HiddenCallers below_nothing;
    pyutil::require_new(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
}

}  // namespace tolcore::utils
