// The pandas integration's reload context (`PandasReloadContext`): the accessors the program
// registered on pandas' classes (`@pd.api.extensions.register_dataframe_accessor("geo")` on
// `class Geo`) stay the program's across a save's run of their module.
//
// The new text runs beside the live module with its imports bound to the live pandas, so its
// `register_dataframe_accessor("geo")` sets `DataFrame.geo` to an accessor of the run's class:
// every frame made after the save would use that class, whose methods read the run's module
// variables in place of the program's, and `type(df.geo) is Geo` would be false. For the scope,
// the context keeps the accessors that DataFrame, Series and Index hold; leaving puts back each
// one that the run replaced with an accessor of a class of the same module and qualified name
// (the engine updates the live class in place, or the update is rolled back). An accessor of
// another class (a name that the save gives to another class) stays as the run set it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Makes the context class in the integration's module `m` and returns it.
py::object make_pandas_reload_context_class(py::module_& m);

}  // namespace tolcore::integrations
