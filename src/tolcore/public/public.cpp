#include "tolcore/public/public.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace tolcore::public_api {

namespace {

// Minimal form until the views are built: the action base only.
void body(py::module_& m) {
    pyutil::ClassBuilder(m, "Action").doc("One applied change.").build_into_module();
}

}  // namespace

py::module_ public_module() { return pyutil::submodule("public", &body); }

}  // namespace tolcore::public_api
