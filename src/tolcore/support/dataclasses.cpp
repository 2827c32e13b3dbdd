#include "tolcore/support/dataclasses.hpp"

#include <string_view>

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/support/package.hpp"

namespace tolcore::support {

namespace {

// Copying these would make the module claim to be the standard library's file.
bool is_identity_entry(std::string_view name) {
    for (std::string_view identity :
         {"__name__", "__spec__", "__file__", "__loader__", "__package__", "__cached__"})
        if (name == identity) return true;
    return false;
}

// The interpreter's own module is the record machinery of its version; no per-version copies
// are kept. Imported on the first read of one of its names, not at the package's start.
void copy_standard_module(py::module_& m) {
    py::object chosen = pyutil::import_module("dataclasses");
    py::dict entries;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(chosen.attr("__dict__"))) {
        if (py::isinstance<py::str>(key) && is_identity_entry(py::cast<std::string_view>(key)))
            continue;
        entries[key] = value;
    }
    m.attr("__dict__").attr("update")(entries);
}

void body(py::module_& m) {
    m.attr("dataclasses_version") = pyutil::import_module("sys").attr("version_info").attr("minor");
    pyutil::lazy_contents(m, &copy_standard_module);
}

}  // namespace

py::module_ dataclasses_module() {
    support_package();
    return pyutil::submodule("support.dataclasses", &body);
}

}  // namespace tolcore::support
