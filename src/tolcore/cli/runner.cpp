#include "tolcore/cli/runner.hpp"

#include "tolcore/cli/cli_services.hpp"
#include "tolcore/cli/engine.hpp"
#include "tolcore/cli/run_targets.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/utils/common.hpp"

namespace tolcore::cli {

namespace {

// `python3 -m tolvane` put the current directory first on sys.path; the program expects what
// CPython gives it instead (nothing at all in safe-path mode).
void set_main_path_entry(py::handle target) {
    py::object sys = pyutil::import_module("sys");
    if (pyutil::truth(sys.attr("flags").attr("safe_path"))) return;
    py::list path = sys.attr("path");
    py::object entry = main_path_entry(target);
    if (py::len(path) == 0)
        path.append(entry);
    else
        path[0] = entry;
}

void post_init(py::object self) {
    utils::common_module().attr("SignalDispatcher").attr("install")();
    py::object target = self.attr("target");
    pyutil::import_module("sys").attr("argv") = target.attr("sys_argv");
    set_main_path_entry(target);
    cli_services::start_test_harness_in_test_runs();
    // Path.cwd(), kept as its text until it is read.
    self.attr("core") = engine_class()(pyutil::working_folder(), py::arg("target") = target);
}

void start(py::object self) {
    py::object core = self.attr("core");
    core.attr("prepare")();
    core.attr("start")();
}

}  // namespace

void add_in_process_runner(py::module_& m) {
    pyutil::ClassBuilder(m, "InProcessRunner")
        .doc("Runs a run target under a new engine in this process.")
        .field("target", py::str("RunTarget"))
        .field("core", py::str("Core"), pyutil::FieldOptions{.init = false})
        .def("__post_init__", &post_init)
        .def("start", &start)
        .build_record_into_module();
}

}  // namespace tolcore::cli
