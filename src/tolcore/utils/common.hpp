// `utils.common`: error output and standard-error scopes, the signal dispatcher, module, name and
// marker utilities, and the process exit. This header offers the name utilities; the other
// pieces have headers of their own (error_output, signals, process_exit). `StderrProxy` and
// `SignalHandler` are made on first use.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.common
py::module_ common_module();

// A module built from the file `path` and executed; named after its path under `root` unless a
// name is given. It is in sys.modules only while it executes.
py::object import_from_path(py::object path, py::object root, py::object name = py::none());

// The dotted module name of `path` relative to `root` (both resolved first).
py::str path_to_module_name(py::object path, py::object root);

// name.split(".") and ".".join(parts).
py::list split_dotted(py::handle name);
py::str join_dotted(py::handle parts);

bool is_dunder(py::handle name);
bool has_static_attribute(py::handle obj, py::handle name);

// The marker variable of the supervised child is in the environment.
bool is_run_by_tool();

// Sets obj.name = func and marks func's module namespace as holding replacement functions.
void patch_attribute(py::handle obj, py::handle name, py::handle func);

// time.sleep, looked up at the call.
void sleep(py::handle seconds);

}  // namespace tolcore::utils
