/*
 * Fetches engine classes from the core modules anew on each call, and builds the engine's
 * exceptions for the command line.
 */
#include "tolcore/cli/engine.hpp"

#include "tolcore/core/engine.hpp"
#include "tolcore/core/errors.hpp"
#include "tolcore/core/import_hooks.hpp"

namespace tolcore::cli {

py::object engine_class() {
    return core::engine_module().attr("Core");
}

py::object watched_source_loader_class() {
    return core::import_hooks_module().attr("WatchedSourceLoader");
}

py::object reported_error_class() {
    return core::errors_module().attr("ReportedError");
}

// Returns the exception without raising it; the launcher hands it to `pyutil::raise`.
py::object reported_error(py::handle message) {
    return reported_error_class()(message);
}

py::object user_error(py::handle exception) {
    return core::user_error_class()(exception);
}

}  // namespace tolcore::cli
