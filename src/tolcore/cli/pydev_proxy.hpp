// The hidden command "pydev_proxy", through which an IDE starts a program under its debugger.
// The debugger bridge is not part of this build: the command says so and ends with exit code 1.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::cli {

namespace py = pybind11;

// Adds PydevProxyCommand, a kind of Command, and returns it.
py::object add_pydev_proxy_command(py::module_& m);

}  // namespace tolcore::cli
