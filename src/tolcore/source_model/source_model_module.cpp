#include "tolcore/source_model/source_model_module.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/source_model/model_classes.hpp"
#include "tolcore/source_model/nodes.hpp"
#include "tolcore/source_model/parent_links.hpp"
#include "tolcore/source_model/pyast.hpp"

namespace tolcore::source_model {

namespace {

// ProcessingCycleError, the Python side of the C++ ProcessingCycleError: the class and the
// translation of the C++ exception into it.
void add_processing_cycle_error(py::module_& m) {
    py::object error =
        pyutil::ClassBuilder(m, "ProcessingCycleError", py::make_tuple(py::handle(PyExc_Exception)))
            .doc("An imported module is itself being processed.")
            .build_into_module();
    // Leaked on purpose: the class lives as long as the interpreter.
    static PyObject* error_class = error.release().ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ProcessingCycleError&) {
            PyErr_SetNone(error_class);
        }
    });
}

void body(py::module_& m) {
    // Everything that can fail comes before the classes are registered.
    pyast::names();
    pyast::types();
    register_source_model_nodes();
    add_processing_cycle_error(m);
    m.attr("FOREIGNER_KIND") = FOREIGNER_KIND;

    NodeClasses nodes = bind_node_classes(m);
    bind_span_classes(m, nodes);
    bind_symbol_classes(m, nodes);
    m.def("set_parents", &set_parents, py::arg("tree"));
}

}  // namespace

py::module_ source_model_module() {
    return pyutil::submodule("source_model", &body);
}

}  // namespace tolcore::source_model
