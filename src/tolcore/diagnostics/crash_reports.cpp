#include "tolcore/diagnostics/crash_reports.hpp"

#include "tolcore/diagnostics/package.hpp"
#include "tolcore/diagnostics/test_context.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/anonymizer.hpp"

#include <string_view>

namespace tolcore::diagnostics {

namespace {

// Seconds a report may take to leave before the process goes on.
constexpr double kFlushTimeout = 2.0;

// The module's own binding of `name`, called: a test may have replaced it.
py::object call_wrapped(const char* name) {
    return crash_reports_module().attr(name)();
}

// Only names and paths leave the machine, anonymised; frames lose their source lines and locals.
py::dict scrub_frame(py::handle frame) {
    py::dict out;
    auto get = [&](const char* key) -> py::object { return frame.attr("get")(key); };
    if (py::object v = get("filename"); !v.is_none()) out["filename"] = utils::anonymize_path(v);
    if (py::object v = get("abs_path"); !v.is_none()) out["abs_path"] = utils::anonymize_path(v);
    if (py::object v = get("function"); !v.is_none()) out["function"] = utils::anonymize_name(v);
    if (py::object v = get("module"); !v.is_none()) out["module"] = utils::anonymize_dotted(v);
    for (const char* key : {"lineno", "in_app"})
        if (py::object v = get(key); !v.is_none()) out[key] = v;
    return out;
}

py::dict scrub_exception(py::handle value) {
    py::dict out;
    py::object module_name = value.attr("get")("module");
    py::object type_name = value.attr("get")("type");
    // Built-in exception types are no names of the project; every other type name is.
    if (!module_name.is_none()) {
        out["module"] = utils::anonymize_dotted(module_name);
        if (!type_name.is_none()) out["type"] = utils::anonymize_name(type_name);
    } else if (!type_name.is_none()) {
        out["type"] = type_name;
    }
    if (py::object mechanism = value.attr("get")("mechanism"); !mechanism.is_none())
        out["mechanism"] = mechanism;
    py::object stack = value.attr("get")("stacktrace");
    if (!stack.is_none()) {
        py::list frames;
        py::object raw = stack.attr("get")("frames");
        if (!raw.is_none())
            for (py::handle f : raw) frames.append(scrub_frame(f));
        py::dict st;
        st["frames"] = frames;
        out["stacktrace"] = st;
    }
    return out;
}

py::object scrub_event(py::dict event, py::object /*hint*/) {
    py::dict out;
    for (const char* key :
         {"event_id", "timestamp", "level", "platform", "sdk", "release", "environment", "type"})
        if (event.contains(key)) out[key] = event[key];
    if (event.contains("exception")) {
        py::list values;
        py::object raw = event["exception"].attr("get")("values");
        if (!raw.is_none())
            for (py::handle v : raw) values.append(scrub_exception(v));
        py::dict exc;
        exc["values"] = values;
        out["exception"] = exc;
    }
    if (event.contains("message") && py::isinstance<py::str>(event["message"]))
        out["message"] = utils::anonymize_text(event["message"]);
    if (event.contains("logentry")) {
        py::dict entry;
        for (const char* key : {"message", "formatted"}) {
            py::object v = event["logentry"].attr("get")(key);
            if (py::isinstance<py::str>(v)) entry[key] = utils::anonymize_text(v);
        }
        out["logentry"] = entry;
    }
    return out;
}

// Records that the report being made did not reach the service: its client's transport dropped
// it (no connection, a refusal, a rate limit) or the flush ended with it still waiting.
void mark_undelivered() {
    crash_reports_module().attr("_undelivered") = true;
}

// Flushes and closes a client; what is still waiting when the time is up is undelivered.
void close_client(py::handle client) {
    py::cpp_function pending([](py::object, py::object) { mark_undelivered(); }, py::arg("pending"),
                             py::arg("timeout"));
    client.attr("close")(py::arg("timeout") = kFlushTimeout, py::arg("callback") = pending);
}

py::object make_client(py::handle dsn) {
    auto sentry = pyutil::import_module("sentry_sdk");
    py::dict options;
    options["traces_sample_rate"] = 1.0;
    options["with_locals"] = false;
    options["default_integrations"] = false;
    options["auto_enabling_integrations"] = false;
    options["auto_session_tracking"] = false;
    options["send_client_reports"] = false;
    options["max_breadcrumbs"] = 0;
    // Set explicitly: the defaults would read the host name and ask version control.
    options["server_name"] = "";
    options["release"] = settings::constant("version");
    options["environment"] = "production";
    options["before_send"] = py::cpp_function(&scrub_event, py::arg("event"), py::arg("hint"));
    py::object client = sentry.attr("Client")(dsn, **options);
    py::object transport = py::getattr(client, "transport", py::none());
    if (!transport.is_none())
        transport.attr("on_dropped_event") =
            py::cpp_function([](py::object) { mark_undelivered(); }, py::arg("reason"));
    return client;
}

py::object init_crash_reports() {
    py::module_ m = crash_reports_module();
    py::object previous = m.attr("_hub");
    m.attr("_hub") = py::none();
    if (!previous.is_none()) close_client(previous.attr("client"));
    py::object dsn = settings::constant("CRASH_REPORT_DSN");
    if (!settings::names_a_service(dsn)) return py::none();
    py::object client = make_client(dsn);
    m.attr("_hub") = pyutil::import_module("sentry_sdk").attr("Hub")(client);
    return py::none();
}

py::object disable_crash_reports() {
    py::module_ m = crash_reports_module();
    py::object hub = m.attr("_hub");
    m.attr("_hub") = py::none();
    if (!hub.is_none()) {
        py::object client = hub.attr("client");
        if (!client.is_none()) close_client(client);
    }
    return py::none();
}

// One report at a time: each has its own client, switched on and off around the capture.
// True when it was sent: a client took it (the capture gave its event an id), and neither the
// transport dropped it nor was it still waiting when the client was closed. A report of the
// engine goes through the module's wrapped switches, which a test run turns off; the harness's
// test message through the switches themselves.
enum class Switches { wrapped, direct };

py::object report(const char* capture, py::object payload, Switches switches) {
    py::module_ m = crash_reports_module();
    pyutil::LockHold hold(m.attr("_lock"));
    m.attr("_undelivered") = false;
    auto switch_on = [&] {
        if (switches == Switches::wrapped)
            call_wrapped("init_crash_reports");
        else
            init_crash_reports();
    };
    auto switch_off = [&] {
        if (switches == Switches::wrapped)
            call_wrapped("disable_crash_reports");
        else
            disable_crash_reports();
    };
    switch_on();
    bool taken = false;
    try {
        py::object hub = m.attr("_hub");
        if (!hub.is_none()) taken = !hub.attr(capture)(payload).is_none();
    } catch (...) {
        switch_off();
        throw;
    }
    switch_off();
    return py::bool_(taken && !pyutil::truth(m.attr("_undelivered")));
}

py::object only_outside_tests(py::object func) {
    py::object wrapper = crash_reports_module().attr("_OutsideTests")();
    pyutil::import_module("functools").attr("update_wrapper")(wrapper, func);
    return wrapper;
}

void body(py::module_& m) {
    // The lock that lets one report out at a time comes with the first report: the start does
    // not load the threading library.
    pyutil::lazy_attributes(m, {"_lock"}, [](py::module_&, std::string_view) {
        return py::object(pyutil::import_module("threading").attr("RLock")());
    });
    m.attr("_hub") = py::none();
    m.attr("_undelivered") = false;
    pyutil::ClassBuilder(m, "_OutsideTests")
        .doc("Runs the wrapped function only outside test runs, or in a cluster run.")
        .def("__call__",
             [](py::object self, py::args args, py::kwargs kwargs) -> py::object {
                 if (!ordinary_run()) return py::none();
                 return self.attr("__wrapped__")(*args, **kwargs);
             })
        .build_into_module();
    m.def("only_outside_tests", &only_outside_tests, py::arg("func"),
          "Wraps `func` so that it does nothing during a test run other than a cluster run.");
    auto wrap = [&](const char* name, py::cpp_function f) {
        f.attr("__module__") = m.attr("__name__");
        m.attr(name) = only_outside_tests(f);
    };
    wrap("init_crash_reports",
         py::cpp_function(&init_crash_reports, py::name("init_crash_reports"),
                          py::doc("Switches a private crash-report client on, when the "
                                  "address names a service.")));
    wrap("disable_crash_reports",
         py::cpp_function(&disable_crash_reports, py::name("disable_crash_reports"),
                          py::doc("Flushes and switches the crash-report client off.")));
    wrap("report_exception",
         py::cpp_function(
             [](py::object exc) { return report("capture_exception", exc, Switches::wrapped); },
             py::name("report_exception"), py::arg("exc"),
             py::doc("Sends one exception to the crash-report service; True "
                     "when it was sent.")));
    wrap("report_message", py::cpp_function(
                               [](py::object message) {
                                   return report("capture_message", message, Switches::wrapped);
                               },
                               py::name("report_message"), py::arg("message"),
                               py::doc("Sends one message to the crash-report service; True when "
                                       "it was sent.")));
}

}  // namespace

py::module_ crash_reports_module() {
    diagnostics_package();
    return pyutil::submodule("diagnostics.crash_reports", &body);
}

bool report_exception(py::handle exc) {
    return pyutil::truth(crash_reports_module().attr("report_exception")(exc));
}

bool send_message_in_any_run(py::handle message) {
    return pyutil::truth(
        report("capture_message", py::reinterpret_borrow<py::object>(message), Switches::direct));
}

}  // namespace tolcore::diagnostics
