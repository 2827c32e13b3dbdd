// The on-disk form of cache entries: plain data only.
//
// An entry file holds the entry's state (what its __getstate__ returns) pickled as plain data:
// None, bool, int, float, str, bytes and lists, tuples, dicts, sets and frozensets of them, of
// exactly those types. Such a pickle needs no global, so it is read back with an unpickler that
// refuses every global: a planted file can build data, never objects, and never runs code.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::code_tools::cache_state {

namespace py = pybind11;

// Declares the restricted unpickler class in `module` (a private name), made on first use.
void add_plain_unpickler(py::module_& module);

// Raises TypeError naming the first value that is not plain data and where it sits
// ("state['children'][2] is a Symbol"); `what` names the root in that text.
void check_plain(py::handle value, const char* what = "state");

// pickle.dumps(value, HIGHEST_PROTOCOL) after check_plain.
py::bytes dumps_plain(py::handle value);

// Unpickles `data` with the unpickler that refuses globals; a global raises
// pickle.UnpicklingError.
py::object loads_plain(py::handle data);

}  // namespace tolcore::code_tools::cache_state
