// The pandas integration (tolvane.tolcore.integrations.pandas): `PandasPlugin`, active once the
// program imports pandas, brings two object kinds that compare values by content (pandas'
// `equals`): `DataframeObject` for a value whose type is exactly pandas.DataFrame and
// `SeriesObject` for exactly pandas.Series, above the general kinds (weight 100). An unchanged
// frame keeps its identity across a reload, and one whose statements did not change keeps the
// live value the program made of it, as a variable does; a changed one is replaced.
//
// The engine never imports pandas: the kinds compare against the pandas that the program has
// loaded (sys.modules["pandas"]), and match nothing before.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// The module's body (the package declares it).
void pandas_body(py::module_& m);
py::object pandas_plugin_class();

}  // namespace tolcore::integrations
