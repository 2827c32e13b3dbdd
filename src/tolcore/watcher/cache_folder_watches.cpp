#include "tolcore/watcher/cache_folder_watches.hpp"

#include <sys/inotify.h>

#include <string>
#include <string_view>

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/pyutil/threads.hpp"
#include "tolcore/settings/constants.hpp"
#include "tolcore/watcher/glob_translation.hpp"

namespace tolcore::watcher {

namespace {

using pyutil::name;

constexpr std::string_view kCompiledFolder = "__pycache__";

// The class of the backend's table of folders by watch, made on first use.
pyutil::LazyValue watch_table_cls;

// WatchTable.__missing__(wd): the folder of a watch that the engine stopped, for the events of
// it that the kernel still delivers after its IN_IGNORED, which took it out of the table.
py::object table_missing(py::handle self, py::handle wd) {
    py::object stopped = self.attr(name<"stopped">());
    if (py::object folder = pyutil::dict_entry(stopped, wd)) return folder;
    pyutil::raise(py::handle(PyExc_KeyError)(wd));
}

py::object make_watch_table(py::module_& m) {
    py::handle dict_type(reinterpret_cast<PyObject*>(&PyDict_Type));
    return pyutil::ClassBuilder(m, "WatchTable", py::make_tuple(dict_type))
        .doc(
            "The inotify backend's folders by watch, which also knows the folders of the "
            "watches the engine stopped.")
        .def("__missing__", &table_missing, py::arg("wd"))
        .build();
}

// The backend's Inotify object of a started inotify emitter, or None.
py::object inotify_of(py::handle emitter) {
    py::object buffer = py::getattr(emitter, "_inotify", py::none());
    if (buffer.is_none()) return buffer;
    py::object inotify = py::getattr(buffer, "_inotify", py::none());
    for (const char* needed : {"_lock", "_wd_for_path", "_path_for_wd", "fd", "add_watch"})
        if (inotify.is_none() || !py::hasattr(inotify, needed)) return py::none();
    return inotify;
}

// The watches stopped in the backend `inotify`, by descriptor, to be filled before each stop
// (its lock held). A stopped watch may still deliver an event or two, of writes under way in its
// folder, after the IN_IGNORED by which the backend forgets it: the backend looks each event's
// folder up in its table and, not finding it, ends its reading thread with a KeyError, and no
// save of the program is seen again. Its table becomes a WatchTable, which knows those folders
// (their events are dropped as every event in them is).
py::dict stopped_watches(py::handle inotify) {
    py::object table = inotify.attr("_path_for_wd");
    py::handle cls = watch_table_cls.get();
    if (!Py_IS_TYPE(table.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr()))) {
        py::object own = py::reinterpret_borrow<py::object>(cls)(table);
        own.attr(name<"stopped">()) = py::dict();
        inotify.attr("_path_for_wd") = own;
        table = own;
    }
    return table.attr(name<"stopped">());
}

std::string_view bytes_view(py::handle bytes) {
    return {PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

// The file system's bytes of a path, without a trailing separator ("/" gives "").
std::string encoded(py::handle path) {
    py::bytes bytes = pyutil::import_module("os").attr("fsencode")(path);
    std::string text(bytes_view(bytes));
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The root of an emitter's watch, as its backend's table spells the paths below it.
std::string root_of(py::handle emitter) {
    return encoded(emitter.attr("watch").attr("path"));
}

// Whether `path` is `folder` or lies in it.
bool at_or_in(std::string_view path, std::string_view folder) {
    return path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Whether `path` is a `__pycache__` folder below `root`, or lies in one.
bool in_compiled_folder(std::string_view path, std::string_view root) {
    if (path.size() == root.size() || !at_or_in(path, root)) return false;
    std::string_view below = path.substr(root.size());  // begins with the separator
    for (size_t at = below.find(kCompiledFolder); at != std::string_view::npos;
         at = below.find(kCompiledFolder, at + 1)) {
        size_t end = at + kCompiledFolder.size();
        if (below[at - 1] == '/' && (end == below.size() || below[end] == '/')) return true;
    }
    return false;
}

// Whether a watched glob can match what lies in a `__pycache__` folder: one that names such a
// folder, or whose last part matches the name of a file the interpreter writes there (its
// compiled files and the temporary files they are written through). A glob that cannot be used
// is taken to reach them.
bool compiled_files_watched(py::handle self) {
    py::object tag = pyutil::import_module("sys").attr("implementation").attr("cache_tag");
    py::str stem = tag.is_none() ? py::str("m.") : py::str("m.{}.").format(tag);
    py::list probes;
    for (const char* end : {"pyc", "opt-1.pyc", "pyc.140000000000000"})
        probes.append(stem + py::str(end));
    py::str folder(kCompiledFolder.data(), kCompiledFolder.size());
    for (py::handle glob : py::list(self.attr(name<"watched_globs">()))) {
        py::str text = py::str(glob).attr("replace")("__star__", "*");
        if (pyutil::require(PySequence_Contains(text.ptr(), folder.ptr()))) return true;
        py::str last = py::tuple(text.attr("rpartition")("/"))[2];
        try {
            for (py::handle probe : probes)
                if (globmatch::pattern_accepts(last, probe, false)) return true;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return true;
        }
    }
    return false;
}

// Stops the watches that `emitter` keeps in the cache folder and, when `compiled` (no watched
// glob reaches them), in the `__pycache__` folders below its root.
void unwatch(py::handle self, py::handle emitter, bool compiled) {
    py::object inotify = inotify_of(emitter);
    if (inotify.is_none()) return;
    std::string folder(bytes_view(self.attr(name<"_cache_folder_bytes">())));
    std::string root = root_of(emitter);
    // A root at or in the cache folder is the user's own choice.
    const bool cache = !at_or_in(root, folder);
    if (compiled) self.attr(name<"_compiled_folders_unwatched">()) = true;
    if (!cache && !compiled) return;
    pyutil::LockHold held(inotify.attr("_lock"));
    const int fd = inotify.attr("fd").cast<int>();
    py::dict stopped = stopped_watches(inotify);
    py::list entries = py::list(inotify.attr("_wd_for_path").attr("items")());
    for (py::handle entry : entries) {
        py::object path = entry[py::int_(0)], wd = entry[py::int_(1)];
        if (!PyBytes_Check(path.ptr()) || !PyLong_Check(wd.ptr())) continue;
        std::string_view text = bytes_view(path);
        if ((cache && at_or_in(text, folder)) || (compiled && in_compiled_folder(text, root))) {
            stopped[wd] = path;
            // A watch that is gone already is no failure.
            ::inotify_rm_watch(fd, wd.cast<int>());
        }
    }
}

}  // namespace

void add_cache_folder_watches(py::module_& m) {
    watch_table_cls.declare(m, "WatchTable", &make_watch_table);
}

void init_cache_folder_watches(py::handle self) {
    py::object os = pyutil::import_module("os");
    py::object root = os.attr("path").attr("realpath")(self.attr(name<"core">()).attr("root"));
    py::object folder = os.attr("path").attr("join")(root, settings::constant("CACHE_DIR_NAME"));
    self.attr(name<"_cache_folder_bytes">()) = os.attr("fsencode")(folder);
    self.attr(name<"_compiled_folders_unwatched">()) = false;
}

void unwatch_cache_folders(py::handle self, py::handle emitter) {
    unwatch(self, emitter, !compiled_files_watched(self));
}

void keep_cache_folders_unwatched(py::handle self, py::handle event) {
    if (!pyutil::truth(event.attr("is_directory"))) return;
    py::str type = event.attr("event_type");
    py::object path;
    if (type.equal(py::str("created")))
        path = event.attr("src_path");
    else if (type.equal(py::str("moved")))
        path = event.attr("dest_path");
    else
        return;
    std::string text = encoded(path);
    std::string_view folder = bytes_view(self.attr(name<"_cache_folder_bytes">()));
    const bool compiled = in_compiled_folder(text, "") && !compiled_files_watched(self);
    if (!compiled && !at_or_in(text, folder)) return;
    for (py::handle emitter : py::list(self.attr(name<"observer">()).attr("emitters")))
        unwatch(self, emitter, compiled);
}

void watch_compiled_folders_again(py::handle self) {
    if (self.is_none() || !pyutil::truth(self.attr(name<"_compiled_folders_unwatched">()))) return;
    if (!compiled_files_watched(self)) return;
    self.attr(name<"_compiled_folders_unwatched">()) = false;
    py::object observer = self.attr(name<"observer">());
    if (observer.is_none()) return;
    py::object os = pyutil::import_module("os");
    std::string folder(bytes_view(self.attr(name<"_cache_folder_bytes">())));
    for (py::handle emitter : py::list(observer.attr("emitters"))) {
        py::object inotify = inotify_of(emitter);
        if (inotify.is_none()) continue;
        std::string root = root_of(emitter);
        // The backend's own walk: links are not followed, nor watched.
        for (py::handle step : os.attr("walk")(py::bytes(root.empty() ? "/" : root))) {
            py::tuple walked = py::reinterpret_borrow<py::tuple>(step);
            for (py::handle child : py::list(walked[1])) {
                py::object full = os.attr("path").attr("join")(walked[0], child);
                std::string_view text = bytes_view(full);
                if (!in_compiled_folder(text, root) || at_or_in(text, folder) ||
                    pyutil::truth(os.attr("path").attr("islink")(full)))
                    continue;
                try {
                    inotify.attr("add_watch")(full);
                } catch (py::error_already_set& e) {
                    // A folder that is gone by now has nothing to watch.
                    if (!e.matches(PyExc_OSError)) throw;
                }
            }
        }
    }
}

}  // namespace tolcore::watcher
