// Entry point of the extension module.
//
// Written by hand rather than with PYBIND11_MODULE so that the importer sees the original
// exception of a failed initialisation (not an ImportError wrapping it), and so that a failure
// leaves nothing behind in sys.modules: the next import then runs the initialisation again.
#include <pybind11/pybind11.h>

#include "tolcore/package.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace py = pybind11;

extern "C" PyMODINIT_FUNC PyInit_tolcore() {
    static PyModuleDef def;
    try {
        // The interpreter's package context makes the name "tolvane.tolcore" when the module is
        // imported as a submodule of the launcher package.
        auto package = py::module_::create_extension_module("tolcore", nullptr, &def);
        auto name = py::cast<std::string>(package.attr("__name__"));
        package.attr("__path__") = py::list();
        py::module_::import("sys").attr("modules")[py::str(name)] = package;
        try {
            tolcore::package_body(package);
        } catch (...) {
            tolcore::pyutil::rollback();
            auto modules = py::module_::import("sys").attr("modules");
            if (modules.contains(py::str(name))) modules.attr("pop")(py::str(name), py::none());
            throw;
        }
        return package.release().ptr();
    } catch (...) {
        tolcore::pyutil::set_error_from_current_exception();
    }
    return nullptr;
}
