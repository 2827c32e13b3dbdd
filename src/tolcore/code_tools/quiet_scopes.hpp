// The quiet scopes around code that the engine compiles or runs on its own account: standard
// error goes through the engine's filter, and running code sees no trace function.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::code_tools {

namespace py = pybind11;

using ScopeBody = std::function<py::object()>;

// Runs `body` inside the standard-error filter and, when `untraced`, inside the scope that
// switches the calling thread's trace function off; the scopes are left in reverse order,
// also when `body` raises.
py::object run_quietly(bool untraced, const ScopeBody& body);

// `with scope: body()`, with the context-manager protocol of the interpreter: __exit__ sees the
// exception of the body and may swallow it (the result is then None).
py::object with_scope(py::handle scope, const ScopeBody& body);

}  // namespace tolcore::code_tools
