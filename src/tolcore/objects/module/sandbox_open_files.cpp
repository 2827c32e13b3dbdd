#include "tolcore/objects/module/sandbox_open_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

// The thread whose opens are answered while a scope holds (0 otherwise: a reload pass runs its
// sandboxes one after the other, on one thread).
unsigned long answered_thread = 0;

// `open`'s parameters, in their order: the file, its mode, and the opener in eighth place.
constexpr size_t kModeAt = 1;
constexpr size_t kOpenerAt = 7;

py::object argument(const py::args& args, const py::kwargs& kwargs, size_t at, const char* name) {
    if (args.size() > at) return args[at];
    if (kwargs.contains(name)) return kwargs[name];
    return py::object();
}

bool empties_the_file(const py::object& mode) {
    if (!mode || !PyUnicode_Check(mode.ptr())) return false;  // "r" by default
    return mode.cast<std::string>().find('w') != std::string::npos;
}

// Whether one of the process's descriptors holds the regular file that `file` names open for
// writing. A descriptor given as the file, a path that names nothing yet or cannot be read
// answers no.
bool held_for_writing(const py::object& file) {
    if (!file || PyLong_Check(file.ptr())) return false;
    py::object path;
    try {
        path = pyutil::import_module("os").attr("fsencode")(file);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return false;  // not a path: `open` names the fault itself
    }
    struct stat named {};
    if (::stat(PyBytes_AS_STRING(path.ptr()), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    std::error_code failed;
    for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end;
         it.increment(failed)) {
        char* rest = nullptr;
        std::string name = it->path().filename().string();
        long descriptor = std::strtol(name.c_str(), &rest, 10);
        if (rest == name.c_str() || *rest != '\0') continue;
        struct stat held {};
        if (::fstat(static_cast<int>(descriptor), &held) != 0) continue;
        if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
        int flags = ::fcntl(static_cast<int>(descriptor), F_GETFL);
        if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY) return true;
    }
    return false;
}

// An opener that opens as `opener` (or `os.open`) would, but neither empties the file nor writes
// anywhere but at its end.
py::object keeping_opener(py::object opener) {
    return py::cpp_function(
        [opener](py::object path, int flags) -> py::object {
            flags = (flags & ~O_TRUNC) | O_APPEND;
            py::object made =
                opener && !opener.is_none()
                    ? opener(path, flags)
                    : py::object(pyutil::import_module("os").attr("open")(path, flags, 0666));
            // The object's position (`tell()`) is where its writes go.
            if (PyLong_Check(made.ptr())) ::lseek(made.cast<int>(), 0, SEEK_END);
            return made;
        },
        py::name("opener"), py::arg("path"), py::arg("flags"));
}

py::object answered_open(py::args args, py::kwargs kwargs) {
    py::object open = pyutil::import_module("_io").attr("open");
    if (answered_thread == 0 || PyThread_get_thread_ident() != answered_thread ||
        !empties_the_file(argument(args, kwargs, kModeAt, "mode")) ||
        !held_for_writing(argument(args, kwargs, 0, "file")))
        return open(*args, **kwargs);
    py::object keeping = keeping_opener(argument(args, kwargs, kOpenerAt, "opener"));
    if (args.size() > kOpenerAt) {
        py::list given(args);
        given[kOpenerAt] = keeping;
        return open(*py::tuple(given), **kwargs);
    }
    kwargs["opener"] = keeping;
    return open(*args, **kwargs);
}

}  // namespace

HeldFilesKept::HeldFilesKept() {
    if (answered_thread != 0) return;
    py::object open = pyutil::import_module("_io").attr("open");
    // Each place is answered only while it holds the interpreter's own `open`.
    auto answer_in = [&](py::object place, const char* name) {
        if (!place || !py::hasattr(place, name) || !py::object(place.attr(name)).is(open)) return;
        if (!answer_) answer_ = py::cpp_function(answered_open, py::name("open"));
        place.attr(name) = answer_;
        answered_.emplace_back(std::move(place), name);
    };
    answer_in(pyutil::import_module("builtins"), "open");
    answer_in(pyutil::loaded_module("io"), "open");
    if (py::object logging = pyutil::loaded_module("logging"))
        answer_in(logging.attr("FileHandler"), "_builtin_open");
    if (!answered_.empty()) answered_thread = PyThread_get_thread_ident();
}

HeldFilesKept::~HeldFilesKept() {
    if (answered_.empty()) return;
    answered_thread = 0;
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        py::object open = pyutil::import_module("_io").attr("open");
        // What the run bound there itself stays.
        for (auto& [place, name] : answered_)
            if (py::object(place.attr(name)).is(answer_)) place.attr(name) = open;
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("giving the program's modules their own open back");
    }
}

}  // namespace tolcore::objects
