#include "tolcore/code_tools/cache_services.hpp"

#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::code_tools::cache_services {

namespace {

// Makes `exception` the handled exception (what sys.exc_info() and traceback.format_exc() see)
// for the scope's lifetime.
class HandledException {
public:
    explicit HandledException(const py::error_already_set& error)
        : previous_(py::reinterpret_steal<py::object>(PyErr_GetHandledException())) {
        // The traceback travels beside the exception until something handles it.
        if (error.trace()) PyException_SetTraceback(error.value().ptr(), error.trace().ptr());
        PyErr_SetHandledException(error.value().ptr());
    }
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;
    ~HandledException() { PyErr_SetHandledException(previous_ ? previous_.ptr() : nullptr); }

private:
    py::object previous_;
};

}  // namespace

py::object child_logger(const std::string& name) {
    return utils::child_logger(py::str(name));
}

void log_to(py::handle logger, utils::Severity severity, py::handle msg,
            const py::error_already_set* error) {
    const char* method = utils::severity_method(severity);
    if (!error) {
        logger.attr(method)(msg);
        return;
    }
    HandledException handled(*error);
    logger.attr(method)(msg, py::arg("exc_info") = true);
}

bool is_test_run() {
    return !diagnostics::current_test_kind().is_none();
}

bool is_unit_test_run() {
    return diagnostics::test_kind_is("unit");
}

void record_cache_load(py::handle name, py::handle path) {
    diagnostics::test_harness().attr("on_cache_load")(name, path);
}

}  // namespace tolcore::code_tools::cache_services
