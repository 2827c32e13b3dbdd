#include "tolcore/utils/platform.hpp"

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/package.hpp"

#include <span>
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

constexpr const char* kLinuxSignals[] = {"SIGRTMIN", "SIGHUP",  "SIGQUIT", "SIGILL",  "SIGINT",
                                         "SIGTRAP",  "SIGABRT", "SIGBUS",  "SIGFPE",  "SIGUSR1",
                                         "SIGSEGV",  "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM"};
constexpr const char* kMacSignals[] = {"SIGHUP",  "SIGQUIT", "SIGILL",  "SIGINT",  "SIGTRAP",
                                       "SIGABRT", "SIGBUS",  "SIGFPE",  "SIGUSR1", "SIGSEGV",
                                       "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM"};
constexpr const char* kWindowsSignals[] = {"SIGILL", "SIGINT",  "SIGABRT",
                                           "SIGFPE", "SIGSEGV", "SIGTERM"};

// The names of the signals that the engine takes over on a platform kind.
std::span<const char* const> handled_signal_names(std::string_view kind) {
    if (kind == kLinux) return kLinuxSignals;
    if (kind == kMac) return kMacSignals;
    if (kind == kWindows) return kWindowsSignals;
    return {};
}

// The signals of a platform kind as `module` names them.
py::list signal_list(std::string_view kind, const char* module) {
    auto signals = pyutil::import_module(module);
    py::list out;
    for (const char* name : handled_signal_names(kind)) out.append(signals.attr(name));
    return out;
}

}  // namespace

py::list handled_signal_numbers() {
    return signal_list(detect_platform(), "_signal");
}

namespace {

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
    pyutil::lazy_attributes(m, {{"HANDLED_SIGNALS", [](py::module_&) {
                                     return py::object(signal_list(detect_platform(), "signal"));
                                 }}});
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
