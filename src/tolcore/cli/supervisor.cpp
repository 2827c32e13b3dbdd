#include "tolcore/cli/supervisor.hpp"

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/colors.hpp"
#include "tolcore/utils/common.hpp"
#include "tolcore/utils/platform.hpp"
#include "tolcore/utils/signals.hpp"

namespace tolcore::cli {

namespace {

constexpr int kRestartCode = 3;
constexpr double kRestartPause = 0.5;

// Each signal reaches the current child; one that can no longer be sent is dropped.
void forward_signals_to(py::object child) {
    py::object forward = py::cpp_function(
        [child](py::object signum, py::object) {
            try {
                child.attr("send_signal")(signum);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
            }
        },
        py::name("forward_signal"), py::arg("signum"), py::arg("frame"));
    py::object signal = pyutil::import_module("signal");
    for (auto signum : utils::platform_module().attr("HANDLED_SIGNALS"))
        if (!utils::keeps_default_action(signum)) signal.attr("signal")(signum, forward);
}

void wait_for(py::handle child) {
    for (;;) {
        try {
            child.attr("communicate")();
            return;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyboardInterrupt)) throw;
        }
    }
}

void announce_restart() {
    py::object stream = pyutil::import_module("sys").attr("__stderr__");
    if (stream.is_none()) return;
    py::str line("Restarting the program: it ended with exit code 3 (a full reload)");
    stream.attr("write")(utils::colorize(line, settings::constant("LOGO_COLOUR")) + py::str("\n"));
    stream.attr("flush")();
}

py::object supervise(py::object self) {
    for (;;) {
        py::object child = self.attr("start_child")();
        forward_signals_to(child);
        wait_for(child);
        py::object code = child.attr("returncode");
        if (!code.equal(py::int_(kRestartCode))) return code;
        announce_restart();
        utils::sleep(py::float_(kRestartPause));
    }
}

}  // namespace

py::object add_process_supervisor(py::module_& m) {
    return pyutil::ClassBuilder(m, "ProcessSupervisor")
        .doc("Runs the command's program in a child process, again after each exit code 3.")
        .field("command", pyutil::import_module("typing").attr("Any"))
        .def("start_child", [](py::object) { pyutil::not_implemented(); })
        .def("supervise", &supervise)
        .build_dataclass_into_module();
}

}  // namespace tolcore::cli
