#include "tolcore/watcher/observer_start.hpp"

#include <cerrno>
#include <fstream>
#include <string>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/anonymizer.hpp"
#include "tolcore/utils/error_output.hpp"
#include "tolcore/utils/logger.hpp"
#include "tolcore/watcher/cache_folder_watches.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

// The current value of an inotify limit, as text ("?" when it cannot be read).
std::string limit_value(const std::string& sysctl) {
    std::string file = "/proc/sys/fs/inotify/" + sysctl.substr(sysctl.rfind('.') + 1);
    std::ifstream in(file);
    long value = 0;
    if (in >> value) return std::to_string(value);
    return "?";
}

std::string suggestion(const std::string& current) {
    try {
        return std::to_string(std::stol(current) * 4);
    } catch (const std::exception&) {
        return "524288";
    }
}

py::str limit_line(py::handle root, const char* what, const std::string& sysctl) {
    std::string current = limit_value(sysctl);
    return py::str(
               "Cannot watch {} for changes: the system's limit of inotify {} is reached ({} = "
               "{}). Raise it, for example: sudo sysctl {}={}")
        .format(root, what, sysctl, current, sysctl, suggestion(current));
}

// The red line for a root that could not be watched.
py::str problem_line(py::handle root, py::handle globs, const py::error_already_set& error) {
    int code = 0;
    py::object errno_value = error.value().attr("errno");
    if (!errno_value.is_none()) code = errno_value.cast<int>();
    py::str glob_names = py::str(", ").attr("join")(globs);
    if (code == ENOSPC) return limit_line(root, "watches", "fs.inotify.max_user_watches");
    if (code == EMFILE) return limit_line(root, "instances", "fs.inotify.max_user_instances");
    py::object os_path = pyutil::import_module("os").attr("path");
    if (!pyutil::truth(os_path.attr("exists")(root)))
        return py::str(
                   "The folder {} of the watched glob {} does not exist: its files are not "
                   "watched.")
            .format(root, glob_names);
    if (!pyutil::truth(os_path.attr("isdir")(root)))
        return py::str("{} of the watched glob {} is not a folder: its files are not watched.")
            .format(root, glob_names);
    return py::str(
               "Cannot watch {} of the watched glob {} for changes ({}): its files are not "
               "watched.")
        .format(root, glob_names, py::str(error.value()));
}

py::object emitter_of(py::handle observer, py::handle watch) {
    py::object emitters = observer.attr("emitters");
    for (py::handle emitter : emitters)
        if (py::object(emitter.attr("watch")).equal(watch))
            return py::reinterpret_borrow<py::object>(emitter);
    return py::none();
}

}  // namespace

void record_watch(py::handle self, py::handle root, py::handle glob, py::handle watch) {
    py::list watches = self.attr(name<"_watches">());
    for (py::handle entry : watches) {
        if (py::object(entry[py::int_(2)]).equal(watch)) {
            py::list(entry[py::int_(1)]).append(py::str("\"{}\"").format(glob));
            return;
        }
    }
    py::list globs;
    globs.append(py::str("\"{}\"").format(glob));
    watches.append(py::make_tuple(root, globs, watch));
}

void start_observer(py::handle self) {
    py::object observer = self.attr(name<"observer">());
    py::list unwatched;
    for (py::handle entry : py::list(self.attr(name<"_watches">()))) {
        py::object root = entry[py::int_(0)], globs = entry[py::int_(1)],
                   watch = entry[py::int_(2)];
        py::object emitter = emitter_of(observer, watch);
        if (emitter.is_none()) continue;
        try {
            emitter.attr("start")();
            unwatch_cache_folder(self, emitter);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            observer.attr("unschedule")(watch);
            utils::print_error(problem_line(root, globs, e));
            unwatched.append(utils::anonymize_path(root));
        }
    }
    // The emitters are started: the observer's own start would start them again.
    pyutil::import_module("threading").attr("Thread").attr("start")(observer);
    if (unwatched.size() > 0) {
        py::dict context;
        context["roots"] = unwatched;
        utils::log_warning(py::str("Not watching"), context);
    }
}

}  // namespace tolcore::watcher
