// The anonymiser (`utils.anonymizer`): the project's names and paths become stable aliases made
// from a word list, so records that leave the machine keep the project's shape without its names.
//
// One alias table for every kind of name, shared by all threads. A lookup and the insertion of a
// new alias run with the GIL held and call no Python code in between, so two threads meeting the
// same new name at once still give it one alias.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.anonymizer: `Anonymizer` and the shared `anonymizer`.
py::module_ anonymizer_module();

// The operations of the shared instance.
py::str anonymize_name(py::handle name);
py::str anonymize_dotted(py::handle name);
py::str anonymize_path(py::handle path);
py::str anonymize_text(py::handle text);

}  // namespace tolcore::utils
