/*
 * Looks for an import spec for each entry of a fixed table, gathers the pip names of those without
 * one, and prints a single message whose install command covers them all.
 */
#include "tolcore/cli/dependencies.hpp"

#include <pybind11/pybind11.h>

#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/error_output.hpp"

namespace tolcore::cli {

namespace py = pybind11;

namespace {

struct Dependency {
    const char* module;        // what the engine imports
    const char* distribution;  // what pip installs
};

// Both names are kept because they can differ: `sentry_sdk` is installed as `sentry-sdk`, and
// `pkg_resources` comes with `setuptools`.
constexpr Dependency kDependencies[] = {
    {"watchdog", "watchdog"},
    {"sentry_sdk", "sentry-sdk"},
    {"pkg_resources", "setuptools"},
};

py::str missing_message(const py::list& names) {
    py::object sys = pyutil::import_module("sys");
    const bool several = py::len(names) > 1;
    // With watchdog and setuptools missing, the sentence lists `watchdog, setuptools` and the
    // command ends in `watchdog setuptools`; it names the running interpreter, so pip installs for
    // that one.
    py::str text("Tolvane needs the {} {}, which this Python does not have: install {} with {}");
    text = text.format(several ? "packages" : "package", py::str(", ").attr("join")(names),
                       several ? "them" : "it",
                       py::str("\"{} -m pip install {}\"")
                           .format(sys.attr("executable"), py::str(" ").attr("join")(names)));
    // In a virtual environment, the system's packages are one option away.
    if (!py::object(sys.attr("prefix")).equal(sys.attr("base_prefix")))
        text = py::str(text + py::str(", or make the virtual environment with "
                                      "--system-site-packages to use the system's"));
    return py::str(text + py::str("."));
}

}  // namespace

bool run_time_dependencies_present() {
    py::object find_spec = pyutil::import_module("importlib.util").attr("find_spec");
    py::list missing;
    // Entries have to be top-level names: for a dotted one, `find_spec` would import the parent
    // package.
    for (const Dependency& dependency : kDependencies)
        if (find_spec(dependency.module).is_none()) missing.append(dependency.distribution);
    if (py::len(missing) == 0) return true;
    utils::print_error(missing_message(missing));
    return false;
}

}  // namespace tolcore::cli
