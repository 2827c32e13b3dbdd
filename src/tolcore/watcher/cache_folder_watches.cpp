#include "tolcore/watcher/cache_folder_watches.hpp"

#include <sys/inotify.h>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

// The backend's Inotify object of a started inotify emitter, or None.
py::object inotify_of(py::handle emitter) {
    py::object buffer = py::getattr(emitter, "_inotify", py::none());
    if (buffer.is_none()) return buffer;
    py::object inotify = py::getattr(buffer, "_inotify", py::none());
    for (const char* needed : {"_lock", "_wd_for_path", "fd"})
        if (inotify.is_none() || !py::hasattr(inotify, needed)) return py::none();
    return inotify;
}

// Whether the path (bytes) is the folder or lies in it.
bool at_or_in(py::handle path, py::handle folder, py::handle folder_prefix) {
    if (!PyBytes_Check(path.ptr())) return false;
    return py::reinterpret_borrow<py::bytes>(path).equal(folder) ||
           pyutil::truth(path.attr("startswith")(folder_prefix));
}

}  // namespace

void init_cache_folder_watches(py::handle self) {
    py::object os = pyutil::import_module("os");
    py::object root = os.attr("path").attr("realpath")(self.attr(name<"core">()).attr("root"));
    py::object folder = os.attr("path").attr("join")(root, settings::constant("CACHE_DIR_NAME"));
    self.attr(name<"_cache_folder">()) = folder;
    self.attr(name<"_cache_folder_bytes">()) = os.attr("fsencode")(folder);
}

void unwatch_cache_folder(py::handle self, py::handle emitter) {
    py::object inotify = inotify_of(emitter);
    if (inotify.is_none()) return;
    py::bytes folder = self.attr(name<"_cache_folder_bytes">());
    py::bytes prefix = py::bytes(folder.attr("__add__")(py::bytes("/")));
    // A root at or in the cache folder is the user's own choice.
    py::object root =
        pyutil::import_module("os").attr("fsencode")(emitter.attr("watch").attr("path"));
    if (at_or_in(root, folder, prefix)) return;
    pyutil::LockHold held(inotify.attr("_lock"));
    const int fd = inotify.attr("fd").cast<int>();
    py::list entries = py::list(inotify.attr("_wd_for_path").attr("items")());
    for (py::handle entry : entries) {
        py::object path = entry[py::int_(0)], wd = entry[py::int_(1)];
        if (!at_or_in(path, folder, prefix) || !PyLong_Check(wd.ptr())) continue;
        // A watch that is gone already is no failure.
        ::inotify_rm_watch(fd, wd.cast<int>());
    }
}

void keep_cache_folder_unwatched(py::handle self, py::handle event) {
    if (!pyutil::truth(event.attr("is_directory"))) return;
    py::str type = event.attr("event_type");
    py::object path;
    if (type.equal(py::str("created")))
        path = event.attr("src_path");
    else if (type.equal(py::str("moved")))
        path = event.attr("dest_path");
    else
        return;
    py::str folder = self.attr(name<"_cache_folder">());
    py::str text = pyutil::import_module("os").attr("fsdecode")(path);
    if (!text.equal(folder) &&
        !pyutil::truth(text.attr("startswith")(py::str(folder + py::str("/")))))
        return;
    for (py::handle emitter : py::list(self.attr(name<"observer">()).attr("emitters")))
        unwatch_cache_folder(self, emitter);
}

}  // namespace tolcore::watcher
