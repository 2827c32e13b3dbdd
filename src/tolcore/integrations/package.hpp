// The integrations package (tolvane.tolcore.integrations): it defines nothing of its own, and
// each of its modules is made on its first import, so a plain start of the package pays for
// none of them: `base` (the plug-in interface), `manager`, `page_reload` (the page refresher
// and the web-framework base), `django`, `flask`, `sqlalchemy` and `pandas`.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tolcore::integrations {

namespace py = pybind11;

// Declares the package and its modules (the package composition does this at start).
void declare_integrations_package();

// The module `integrations.<relative>`, made now when it is not made yet.
py::module_ integrations_module(const std::string& relative);

}  // namespace tolcore::integrations
