#include "tolcore/frame_reload/error_breakpoint.hpp"

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/core/locator.hpp"
#include "tolcore/frame_reload/frame_services.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::frame_reload {

namespace {

py::object manager() {
    py::object found = core::engine().attr("frame_reload_manager");
    if (found.is_none()) pyutil::assertion_failed();
    return found;
}

// A hit condition that holds for the first hit only (the back end puts the count for @HIT@).
constexpr const char* kFirstHitOnly = "@HIT@ == 1";

// The error breakpoint of the current live frame: the first line of its definition, where its
// prologue parks it. It stops the parked thread once: the parked frame passes the line every
// tenth of a second, and the remover takes the breakpoint away only at its next look; every
// other call of the function passes that line too, and does not stop.
py::object add(py::handle) {
    py::object live = manager().attr("current_frame")();
    py::object code = live.attr("code");
    py::object bridge = services::bridge();
    py::object file =
        pyutil::import_module("pathlib").attr("Path")(live.attr("module").attr("path"));
    py::object breakpoint = services::make_breakpoint(
        bridge, file, py::cast<long>(code.attr("start_line")), code.attr("name"), py::none(),
        py::str(""), py::str(kFirstHitOnly));
    services::stop_only(bridge, breakpoint, py::cast<long>(live.attr("thread_id")));
    utils::log_info(py::str("Adding error breakpoint"), breakpoint.attr("log_fields")());
    services::add_breakpoint(bridge, breakpoint);
    return breakpoint;
}

// Once the debugger has stopped at it (or the bridge's wait has ended), the breakpoint goes,
// unless the user or the debugger removed it already.
void remove_later(py::object breakpoint) {
    try {
        core::internal_guard([&] {
            py::object bridge = services::bridge();
            services::run_and_break_at(bridge, breakpoint);
            if (!services::breakpoints_in(bridge).contains(breakpoint)) return;
            utils::log_info(py::str("Deleting error breakpoint"), breakpoint.attr("log_fields")());
            services::remove_breakpoint(bridge, breakpoint);
        });
    } catch (py::error_already_set& e) {
        // Reported by the guard already; the thread just ends.
        if (!e.matches(core::internal_error_class())) throw;
    }
}

// Shows the failure (`show`), then parks the frame at its error breakpoint; the caller guards.
template <class Show>
void park(py::handle cls, Show&& show) {
    py::object bridge = services::bridge();
    services::wait_until_idle(bridge);
    show();
    utils::print_error(settings::constant("FRAME_ERROR_NOTICE"));
    py::object breakpoint = cls.attr("add")();
    pyutil::start_thread([breakpoint] { remove_later(breakpoint); }, "tolvane-breakpoint",
                         /*daemon=*/true);
}

void on_error(py::handle cls, py::handle exception) {
    core::internal_guard([&] {
        services::bridge();
        utils::log_info(py::str("Exception during executing new frame code."));
        park(cls, [&] { core::print_user_exception(exception); });
    });
}

}  // namespace

void report_missing_code(py::handle cls, py::handle text) {
    core::internal_guard([&] { park(cls, [&] { utils::print_error(text); }); });
}

py::object make_error_breakpoint_class(py::module_& m) {
    return pyutil::ClassBuilder(m, "ErrorBreakpoint")
        .doc("Parks a restarted frame whose new code failed at a temporary breakpoint.")
        .def_classmethod("add", &add)
        .def_classmethod("on_error", &on_error, py::arg("exception"))
        .build();
}

}  // namespace tolcore::frame_reload
