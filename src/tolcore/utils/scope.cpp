/*
 * Wraps two C++ callbacks as a Python context-manager class.
 */
#include "tolcore/utils/scope.hpp"

#include "tolcore/pyutil/classes.hpp"

namespace tolcore::utils {

py::object scope_class(py::handle module, const char* name, const char* doc, ScopeEnter enter,
                       ScopeExit exit) {
    return pyutil::ClassBuilder(module, name)
        .doc(doc)
        .def("__enter__",
             [enter](py::object self) {
                 // If this raises, Python does not call `__exit__`.
                 enter(self);
                 return py::none();
             })
        .def("__exit__",
             [exit](py::object self, py::args) {
                 // The exception details go unused; the None returned below lets the body's
                 // exception continue.
                 exit(self);
                 return py::none();
             })
        .build();
}

}  // namespace tolcore::utils
