/*
 * Moves values whose type is an enum bound in the run's namespace out of the live module's
 * namespace and into the run's. The object must be built before the run, because its copy of the
 * live namespace decides what each moved name reverts to. settle then collects the run's enums and
 * walks the live entries against them.
 */
#include "tolcore/objects/module/sandbox_own_entries.hpp"

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The enums that the run bound in its namespace.
py::set run_enums(py::handle run) {
    py::set found;
    py::object enums = pyutil::loaded_module("enum");
    if (!enums) return found;
    py::object base = enums.attr("Enum");
    auto values = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Values(run.ptr())));
    for (py::handle value : values)
        if (PyType_Check(value.ptr()) &&
            pyutil::require(PyObject_IsSubclass(value.ptr(), base.ptr())) == 1)
            found.add(value);
    return found;
}

}  // namespace

OwnEntriesOfRun::OwnEntriesOfRun(py::object live) : live_(std::move(live)) {
    // A shallow copy: it remembers which object each name held, not the state of those objects.
    if (PyDict_Check(live_.ptr()))
        before_ = py::reinterpret_steal<py::object>(pyutil::require(PyDict_Copy(live_.ptr())));
}

void OwnEntriesOfRun::settle(py::handle run) noexcept {
    py::error_scope in_flight;  // the run's failure is still being raised
    try {
        if (!before_ || !PyDict_Check(run.ptr())) return;
        py::set enums = run_enums(run);
        if (py::len(enums) == 0) return;
        // The list owns its pairs, so the loop can set and delete entries of the live namespace as
        // it goes.
        auto items = py::reinterpret_steal<py::list>(pyutil::require(PyDict_Items(live_.ptr())));
        for (py::handle item : items) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            py::object key = pair[0], value = pair[1];
            if (!enums.contains(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())))))
                continue;
            if (!pyutil::dict_entry(run, key))
                pyutil::require(PyDict_SetItem(run.ptr(), key.ptr(), value.ptr()));
            // If `RED` held an older member before the run, that member returns; if `BLUE` was
            // absent, its entry is deleted.
            if (py::object held = pyutil::dict_entry(before_, key))
                pyutil::require(PyDict_SetItem(live_.ptr(), key.ptr(), held.ptr()));
            else
                pyutil::require(PyDict_DelItem(live_.ptr(), key.ptr()));
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("taking a save's run's entries out of the live module");
    }
}

}  // namespace tolcore::objects
