#include "tolcore/utils/platform.hpp"

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/package.hpp"

#include <initializer_list>
#include <string_view>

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
    auto signal = pyutil::import_module("signal");
    py::list out;
    for (const char* name : names) out.append(signal.attr(name));
    return out;
}

py::object handled_signals(std::string_view kind) {
    if (kind == kLinux)
        return signal_list({"SIGRTMIN", "SIGHUP", "SIGQUIT", "SIGILL", "SIGINT", "SIGTRAP",
                            "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1", "SIGSEGV", "SIGUSR2",
                            "SIGPIPE", "SIGALRM", "SIGTERM"});
    if (kind == kMac)
        return signal_list({"SIGHUP", "SIGQUIT", "SIGILL", "SIGINT", "SIGTRAP", "SIGABRT", "SIGBUS",
                            "SIGFPE", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM",
                            "SIGTERM"});
    if (kind == kWindows)
        return signal_list({"SIGILL", "SIGINT", "SIGABRT", "SIGFPE", "SIGSEGV", "SIGTERM"});
    return py::list();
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
    // The signals of the running platform (what __platform__ names at the load), as members of
    // the signal module's enumeration: made on first read, since that module builds its
    // enumerations when it is imported.
    pyutil::lazy_attributes(
        m, {{"HANDLED_SIGNALS", [](py::module_&) { return handled_signals(detect_platform()); }}});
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
