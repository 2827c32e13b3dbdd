#include "tolcore/core/program_start.hpp"

#include "tolcore/core/guards.hpp"

namespace tolcore::core {

namespace {

// A strong reference, held under the interpreter lock until it runs; left at the process's end
// when the program never began.
PyObject* armed = nullptr;

}  // namespace

void when_program_begins(py::object action) {
    Py_XSETREF(armed, action.release().ptr());
}

void program_begins() {
    if (!armed) return;
    py::object action = py::reinterpret_steal<py::object>(armed);
    armed = nullptr;
    internal_guard([&] { action(); }, critical());
}

}  // namespace tolcore::core
