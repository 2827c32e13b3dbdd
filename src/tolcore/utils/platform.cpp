#include "tolcore/utils/platform.hpp"

#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/package.hpp"

#include <initializer_list>

namespace tolcore::utils {

namespace {

constexpr const char* kWindows = "windows";
constexpr const char* kLinux = "linux";
constexpr const char* kBsd = "bsd";
constexpr const char* kMac = "darwin";
constexpr const char* kUnknown = "unknown";

// This build runs on Linux; other platforms would be recognised here.
const char* detect_platform() {
    return kLinux;
}

py::list signal_list(std::initializer_list<const char*> names) {
    auto signal = py::module_::import("signal");
    py::list out;
    for (const char* name : names) out.append(signal.attr(name));
    return out;
}

void body(py::module_& m) {
    m.attr("WINDOWS") = kWindows;
    m.attr("LINUX") = kLinux;
    m.attr("BSD") = kBsd;
    m.attr("MAC") = kMac;
    m.attr("UNKNOWN") = kUnknown;
    m.def("detect_platform", &detect_platform, "The platform kind of the running system.");
    m.attr("__platform__") = detect_platform();
    m.def("is_linux", [] { return platform_is(kLinux); });
    m.def("is_bsd", [] { return platform_is(kBsd); });
    m.def("is_mac", [] { return platform_is(kMac); });
    m.def("is_windows", [] { return platform_is(kWindows); });

    m.attr("PATH_SEP") = platform_is(kWindows) ? "\\" : "/";
    py::list handled;
    if (platform_is(kLinux)) {
        handled = signal_list({"SIGRTMIN", "SIGHUP", "SIGQUIT", "SIGILL", "SIGINT", "SIGTRAP",
                               "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1", "SIGSEGV", "SIGUSR2",
                               "SIGPIPE", "SIGALRM", "SIGTERM"});
    } else if (platform_is(kMac)) {
        handled = signal_list({"SIGHUP", "SIGQUIT", "SIGILL", "SIGINT", "SIGTRAP", "SIGABRT",
                               "SIGBUS", "SIGFPE", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE",
                               "SIGALRM", "SIGTERM"});
    } else if (platform_is(kWindows)) {
        handled = signal_list({"SIGILL", "SIGINT", "SIGABRT", "SIGFPE", "SIGSEGV", "SIGTERM"});
    }
    m.attr("HANDLED_SIGNALS") = handled;
}

}  // namespace

py::module_ platform_module() {
    utils_package();
    return pyutil::submodule("utils.platform", &body);
}

bool platform_is(const char* kind) {
    // Read at every call: the tests (and only they) rebind __platform__.
    py::object current = platform_module().attr("__platform__");
    return current.equal(py::str(kind));
}

}  // namespace tolcore::utils
