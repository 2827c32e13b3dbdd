/*
 * Runs a callback between paired enter and exit steps, using either a Python context manager or
 * C++ destructors.
 */
#include "tolcore/code_tools/quiet_scopes.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/trace.hpp"

#include <optional>

namespace tolcore::code_tools {

py::object with_scope(py::handle scope, const ScopeBody& body) {
    py::object type = py::type::of(scope);
    // Fetched before entering, so a scope without __exit__ fails while nothing needs undoing.
    py::object exit = type.attr("__exit__");
    type.attr("__enter__")(scope);
    py::object result;
    try {
        try {
            result = body();
        } catch (py::builtin_exception& e) {
            // Turns a C++ exception such as py::type_error into a Python error whose type and
            // value __exit__ can receive.
            e.set_error();
            throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        py::object trace = e.trace() ? py::object(e.trace()) : py::object(py::none());
        py::object suppress = exit(scope, e.type(), e.value(), trace);
        if (pyutil::truth(suppress)) return py::none();
        throw;
    } catch (...) {
        exit(scope, py::none(), py::none(), py::none());
        throw;
    }
    // Outside the try, so an error raised by this __exit__ does not call it again.
    exit(scope, py::none(), py::none(), py::none());
    return result;
}

py::object run_quietly(bool untraced, const ScopeBody& body) {
    // Declared in this order so that they are left in reverse order on every way out.
    utils::FilteredStderr filtered;
    // Empty unless untraced; declared out here, it outlives the if and lasts through body().
    std::optional<utils::NoTrace> off;
    if (untraced) off.emplace();
    return body();
}

}  // namespace tolcore::code_tools
