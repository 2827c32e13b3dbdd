/*
 * Defines the harness whose hooks count and record what the engine does, and fail, wait or start
 * helpers when a slot of the current context says so. The class is built with the module, whereas
 * the shared harness and the test kinds are lazy attributes. Constructing the harness already
 * reads a slot and may change the settings, so a replacement context factory has to be in place
 * before `test_harness` is first read.
 */
#include "tolcore/diagnostics/test_harness.hpp"

#include "tolcore/diagnostics/crash_reports.hpp"
#include "tolcore/diagnostics/package.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::diagnostics {

namespace {

// Where no service answers: a port of the loopback address that nothing listens on.
constexpr const char* kUnreachableServiceUrl = "https://127.0.0.1:1/api/";
constexpr const char* kTestMessage = "Sentry test message";

// The hook slot `name` of a context asked for now.
py::object slot(const char* name) {
    return test_context().attr("hooks").attr(name);
}

// Each call builds a whole context, even under the built-in factory, because test_context() has no
// short cut. None counts as not set.
bool slot_set(const char* name) {
    return pyutil::truth(slot(name));
}

// The hooks read these fields without a default, so all of them must exist before the first hook
// runs.
void init(py::object self) {
    self.attr("reload_count") = 0;
    self.attr("page_reload_count") = 0;
    self.attr("reload_callbacks") = py::list();
    self.attr("cache_loads") = py::dict();
    self.attr("deferred_builds") = py::list();
    // The slot is only a switch: its own value is not used as the address. The change is made in
    // the shared settings module, not in the harness.
    if (slot_set("wrong_service_url"))
        settings::constants_module().attr("SERVICE_BASE_URL") = kUnreachableServiceUrl;
}

void start_test_server() {
    py::module_ vorpeek = pyutil::import_module("vorpeek");
    utils::log_debug(py::str("Starting Vorpeek"));
    py::object server = vorpeek.attr("Server")(py::arg("project_root") = py::none(),
                                               py::arg("port") = slot("test_server_port"),
                                               py::arg("timeout") = slot("test_server_timeout"));
    // Published before start(), so code that runs during the start can already find the server,
    // and it stays referenced afterwards.
    test_harness_module().attr("test_server") = server;
    server.attr("start")();
}

void attach_debugger() {
    py::module_ pydevd = pyutil::import_module("pydevd");
    // Attaching needs a port: with `attach_debugger` set and `debugger_port` empty, the assertion
    // fails before any connection is tried.
    if (!slot_set("debugger_port")) pyutil::assertion_failed();
    pydevd.attr("settrace")(py::arg("host") = "127.0.0.1", py::arg("port") = slot("debugger_port"),
                            py::arg("suspend") = false);
    // Has to follow settrace(), which sets up the global debugger that is asked for here.
    py::object debugger = pydevd.attr("get_global_debugger")();
    debugger.attr("prepare_to_run")();
    debugger.attr("_set_breakpoints_with_id") = false;
}

// With both slots empty nothing happens, and neither vorpeek nor pydevd is imported. With both
// set, the server is started before the debugger is attached.
void start(py::object) {
    if (slot_set("start_test_server")) start_test_server();
    if (slot_set("attach_debugger")) attach_debugger();
}

void count(py::handle self, const char* counter) {
    self.attr(counter) = py::object(self.attr(counter)) + py::int_(1);
}

// The count goes up before the injected failure, so a reload that fails here is still counted but
// runs no callback. A callback that raises ends the loop, and those after it are not called.
void on_reloaded(py::object self) {
    count(self, "reload_count");
    if (slot_set("fail_reload")) pyutil::raise(PyExc_RuntimeError, "Reload error");
    // A copy: a callback that adds one starts with the next reload.
    for (py::handle callback : py::list(self.attr("reload_callbacks").attr("copy")())) callback();
}

// Paths are grouped by name in call order and repeats are kept: ("a", p1) and then ("a", p2) leave
// {"a": [p1, p2]}.
void on_cache_load(py::object self, py::object name, py::object path) {
    py::dict loads = self.attr("cache_loads");
    if (!loads.contains(name)) loads[name] = py::list();
    // py::list around an object that is already a list shares it and does not copy, so the append
    // reaches the stored list. The same holds for `deferred_builds` below.
    py::list(loads[name]).append(path);
}

py::object make_harness(py::module_& m) {
    return m.attr("TestHarness")();
}

// Made on first use: an ordinary run never asks for a test kind.
py::object make_test_kind(py::module_& m) {
    // Name and value are the same text, so a kind can be looked up by its value, as test_kind_is()
    // does.
    py::list members;
    for (const char* kind : {"unit", "integr", "e2e", "cluster"})
        members.append(py::make_tuple(kind, kind));
    // Text members: a member compares equal to its value.
    return pyutil::make_enum(m, "TestKind", members, {},
                             pyutil::import_module("builtins").attr("str"));
}

void body(py::module_& m) {
    pyutil::ClassBuilder(m, "TestHarness")
        .doc("The handle of the engine's own test runs inside the running process.")
        .def("__init__", &init)
        .def("start", &start)
        .def("send_test_message",
             [](py::object) { send_message_in_any_run(py::str(kTestMessage)); })
        .def("on_reloaded", &on_reloaded)
        .def("on_page_reload", [](py::object self) { count(self, "page_reload_count"); })
        .def("on_startup",
             [](py::object) {
                 if (slot_set("fail_startup")) pyutil::raise(PyExc_RuntimeError, "Startup error");
             })
        .def("on_cache_load", &on_cache_load, py::arg("name"), py::arg("path"))
        // The source model of a module loaded without one is built: once per module, at the
        // first save of its file or the first look-up that needs it.
        .def(
            "on_deferred_build",
            [](py::object self, py::object path) {
                py::list(self.attr("deferred_builds")).append(path);
            },
            py::arg("path"))
        .def("on_full_reload",
             [](py::object) {
                 // Kept in a local, so the value tested is the value slept with: a second read
                 // would ask a new context. None or 0 means no pause.
                 py::object delay = slot("full_reload_delay");
                 if (pyutil::truth(delay)) utils::sleep(delay);
             })
        .build_into_module();
    // Stays None until start_test_server() puts a server here.
    m.attr("test_server") = py::none();
    // Making the harness directly in the body would run init(), and its slot read, while the
    // module is still being built.
    pyutil::lazy_attributes(m, {{"TestKind", &make_test_kind}, {"test_harness", &make_harness}});

    py::list all;
    all.append("TestKind");
    all.append("test_harness");
    m.attr("__all__") = all;
}

}  // namespace

py::module_ test_harness_module() {
    diagnostics_package();
    return pyutil::submodule("diagnostics.test_harness", &body);
}

py::object test_kind_enum() {
    return test_harness_module().attr("TestKind");
}

py::object test_harness() {
    return test_harness_module().attr("test_harness");
}

}  // namespace tolcore::diagnostics
