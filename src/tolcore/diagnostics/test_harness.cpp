#include "tolcore/diagnostics/test_harness.hpp"

#include "tolcore/diagnostics/package.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::diagnostics {

namespace {

void body(py::module_& m) {
    py::list members;
    for (const char* kind : {"unit", "integr", "e2e", "cluster"})
        members.append(py::make_tuple(kind, kind));
    // Text members: a member compares equal to its value.
    m.attr("TestKind") = pyutil::make_enum(m, "TestKind", members, {},
                                           py::module_::import("builtins").attr("str"));
    py::list all;
    all.append("TestKind");
    m.attr("__all__") = all;
}

}  // namespace

py::module_ test_harness_module() {
    diagnostics_package();
    return pyutil::submodule("diagnostics.test_harness", &body);
}

py::object test_kind_enum() { return test_harness_module().attr("TestKind"); }

}  // namespace tolcore::diagnostics
