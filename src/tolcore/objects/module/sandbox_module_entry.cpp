#include "tolcore/objects/module/sandbox_module_entry.hpp"

#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

ModuleEntryKept::ModuleEntryKept(py::str name, py::object live) : name_(std::move(name)) {
    if (live.is_none()) return;
    py::object modules = pyutil::import_module("sys").attr("modules");
    if (!PyDict_Check(modules.ptr())) return;
    modules_ = modules;
    before_ = pyutil::dict_entry(modules_, name_);
    if (before_ && !before_.is(live))
        pyutil::require(PyDict_SetItem(modules_.ptr(), name_.ptr(), live.ptr()));
}

ModuleEntryKept::~ModuleEntryKept() {
    if (!modules_) return;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        py::object now = pyutil::dict_entry(modules_, name_);
        if (before_) {
            if (!now || !now.is(before_))
                pyutil::require(PyDict_SetItem(modules_.ptr(), name_.ptr(), before_.ptr()));
        } else if (now) {
            pyutil::require(PyDict_DelItem(modules_.ptr(), name_.ptr()));
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("putting the module's entry of sys.modules back after a save");
    }
}

}  // namespace tolcore::objects
