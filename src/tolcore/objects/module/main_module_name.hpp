// MainModuleName: a text equal to "__main__" whose equality answers false against "__main__"
// (and true against anything else), while its hash and its `__class__` are those of plain text.
//
// The sandbox does not give it to the main file's sandbox: a name that no dictionary keyed by
// "__main__" finds breaks `sys.modules[__name__]`, `logging.getLogger(__name__)` and postponed
// annotations of dataclasses there. That sandbox keeps the plain "__main__" and leaves the
// main-guard blocks out of the code it runs instead (sandbox.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Adds MainModuleName to the module model's module.
void add_main_module_name(py::module_& m);

}  // namespace tolcore::objects
