/*
 * Builds the test-mode context and answers the engine's questions about it. The module body makes
 * the classes and the factory, and leaves two process-wide pointers: one to that factory, one to
 * the module. The value readers compare the module's current `test_context` attribute with the
 * first pointer. While the two match they answer with fixed values; once another factory sits
 * there, they call it anew for each question. A reader that runs before the module exists brings
 * it up itself, so no set-up call has to come first.
 */
#include "tolcore/diagnostics/test_context.hpp"

#include "tolcore/diagnostics/package.hpp"
#include "tolcore/diagnostics/test_harness.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::diagnostics {

namespace {

constexpr const char* kHookSlots[] = {"attach_debugger",        "debugger_port",
                                      "test_server_port",       "start_test_server",
                                      "test_server_timeout",    "log_file",
                                      "fail_source_processing", "fail_injection",
                                      "fail_startup",           "fail_reload",
                                      "fail_frame_reload",      "full_reload_delay",
                                      "empty_new_user_request", "wrong_service_url",
                                      "empty_reload_event",     "access_token_lifetime",
                                      "refresh_token_lifetime"};

// The built-in factory, to recognise it, and the module, to reach it fast from hot paths
// (leaked references: both live as long as the interpreter).
PyObject* builtin_factory = nullptr;
PyObject* module_object = nullptr;

// The readers' fixed answers below must agree with the defaults written here: `test_kind` and
// `no_anonymize` None, `debug_logging` False. Changing one of them here alone has no effect on
// those readers while the factory is the built-in one.
py::object make_context(py::module_ m) {
    py::object ctx = m.attr("TestContext")();
    py::object hooks = ctx.attr("hooks");
    for (const char* slot : kHookSlots) hooks.attr(slot) = py::none();
    for (const char* field :
         {"test_kind", "console_logging", "account_store_path", "debug", "no_anonymize"})
        ctx.attr(field) = py::none();
    ctx.attr("debug_logging") = false;
    ctx.attr("exit_delay") = py::none();
    py::object limits = ctx.attr("limits");
    limits.attr("log_buffer_capacity") = 5;
    limits.attr("log_buffer_max_capacity") = 50;
    limits.attr("log_flush_delay") = 30;
    return ctx;
}

void body(py::module_& m) {
    py::object hooks = pyutil::ClassBuilder(m, "TestHooks")
                           .doc("Switches and values of the test hooks; empty outside test runs.")
                           .build_into_module();
    py::object limits = pyutil::ClassBuilder(m, "TestLimits")
                            .doc("Logger limits that test runs may shorten.")
                            .build_into_module();
    pyutil::ClassBuilder(m, "TestContext")
        .doc("What a test run changes; every slot empty in an ordinary run.")
        .attr("hooks", hooks())
        .attr("limits", limits())
        .build_into_module();
    // The lambda outlives `m`, which is only a reference parameter, so it captures a module handle
    // of its own.
    py::module_ self = m;
    py::cpp_function factory([self]() { return make_context(self); }, py::name("test_context"),
                             py::doc("A new context with every slot at its ordinary value."));
    factory.attr("__module__") = m.attr("__name__");
    // The reference held here also keeps the factory's address from being reused by another
    // object, which the pointer comparison in replaced_factory() depends on.
    builtin_factory = factory.inc_ref().ptr();
    module_object = m.inc_ref().ptr();
    m.attr("test_context") = factory;
    py::list all;
    all.append("test_context");
    m.attr("__all__") = all;
}

// The factory as the module holds it now, or null when it is the built-in one.
py::object replaced_factory() {
    // body() sets `module_object`, so the first question may have to run it before the attribute
    // can be read.
    if (!module_object) test_context_module();
    py::object f =
        pyutil::require_new(PyObject_GetAttr(module_object, pyutil::name<"test_context">().ptr()));
    // An empty object, not None: it tests false in C++, and that is how the callers take their
    // short cut.
    if (f.ptr() == builtin_factory) return py::object();
    return f;
}

}  // namespace

py::module_ test_context_module() {
    diagnostics_package();
    return pyutil::submodule("diagnostics.test_context", &body);
}

py::object test_context() {
    return test_context_module().attr("test_context")();
}

py::object current_test_kind() {
    py::object f = replaced_factory();
    return f ? py::object(f().attr("test_kind")) : py::object(py::none());
}

bool no_anonymize() {
    py::object f = replaced_factory();
    return f && pyutil::truth(f().attr("no_anonymize"));
}

bool debug_logging() {
    py::object f = replaced_factory();
    return f && pyutil::truth(f().attr("debug_logging"));
}

bool test_kind_is(const char* value) {
    py::object kind = current_test_kind();
    // Returning here keeps a run without a test kind from building the TestKind enumeration.
    if (kind.is_none()) return false;
    return kind.equal(test_kind_enum()(py::str(value)));
}

// No kind gives true at the first test. "cluster" is non-empty text, so it passes on to the
// comparison and gives true there, while "unit" gives false.
bool ordinary_run() {
    py::object kind = current_test_kind();
    if (!pyutil::truth(kind)) return true;
    // Asked afresh, as a harness may change its answer between two questions.
    return current_test_kind().equal(test_kind_enum()(py::str("cluster")));
}

}  // namespace tolcore::diagnostics
