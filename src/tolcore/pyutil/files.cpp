#include "tolcore/pyutil/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/exclusive_span.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::pyutil {

py::bytes fs_path(py::handle path) {
    PyObject* out = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &out)) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(out);
}

void raise_os_error(int err, py::handle path) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

py::str working_folder() {
    std::string buffer(4096, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) raise_os_error(errno, py::handle());
        buffer.resize(buffer.size() * 2);
    }
    return py::reinterpret_steal<py::str>(require(PyUnicode_DecodeFSDefault(buffer.c_str())));
}

py::str relative_to_working_folder(py::handle path) {
    return import_module("os").attr("path").attr("relpath")(py::str(path), working_folder());
}

py::object os_error_reason(const py::error_already_set& error) {
    py::object text = py::getattr(error.value(), "strerror", py::none());
    return text.is_none() ? py::object(py::str(error.value())) : text;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    fd_ = -1;
    return err;
}

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;

// A hidden name beside `target` that no reader asks for, made unique by the caller's O_EXCL:
// "." + the target's name + "." + 16 hexadecimal digits + ".tmp".
std::string temporary_name(const std::string& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    const auto slash = target.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    char suffix[kRandomDigits + 1];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return target.substr(0, base) + "." + target.substr(base) + "." + suffix +
           std::string(kTemporarySuffix);
}

// Whether a file name has the form temporary_name gives.
bool is_temporary_name(std::string_view name) {
    const std::size_t tail = 1 + kRandomDigits + kTemporarySuffix.size();
    if (name.size() < 2 + tail || name.front() != '.') return false;
    if (!name.ends_with(kTemporarySuffix)) return false;
    std::string_view digits = name.substr(name.size() - tail, tail - kTemporarySuffix.size());
    if (digits.front() != '.') return false;
    for (char c : digits.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporary file `name` in the folder `dir` unless a live writer holds its lock;
// the errno of a failure, 0 otherwise (a file that is gone already is no failure).
int remove_if_abandoned(int dir, const char* name) {
    FileDescriptor file(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return errno == ENOENT ? 0 : errno;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? 0 : errno;
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return errno;
    return 0;
}

// Creates and fills the temporary file, then renames it onto `target`; the errno of the first
// failing step, 0 on success. Runs without the GIL.
int write_and_rename(const std::string& target, const char* data, std::size_t length,
                     unsigned new_file_mode, FileMode rule) {
    std::optional<mode_t> kept_mode;
    struct stat old;
    if (rule == FileMode::exactly)
        kept_mode = new_file_mode & 07777;
    else if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        kept_mode = old.st_mode & 07777;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temporary_name(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
        if (fd < 0 && (errno != EEXIST || attempt >= 10)) return errno;
    }
    FileDescriptor file(fd);
    // The lock belongs to the open file: this second descriptor keeps it past the close that
    // reports write errors, until the file has its name. A file system without locks still gets
    // the file written.
    FileDescriptor lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    ::flock(fd, LOCK_EX);
    int err = 0;
    if (kept_mode && ::fchmod(fd, *kept_mode) != 0) err = errno;
    while (err == 0 && length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        data += n;
        length -= std::size_t(n);
    }
    if (int close_err = file.close(); err == 0) err = close_err;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(temp.c_str());
    return err;
}

}  // namespace

void write_file_atomically(py::handle target, py::handle data, unsigned mode, FileMode rule) {
    py::bytes fs = fs_path(target);
    char* buffer = nullptr;
    Py_ssize_t length = 0;
    require(PyBytes_AsStringAndSize(data.ptr(), &buffer, &length));
    // Both stay alive while the GIL is released: `fs` is ours, and the caller holds `data`.
    const std::string path = PyBytes_AS_STRING(fs.ptr());
    int err = 0;
    if (ExclusivePass::holding()) {
        // The program's threads must see the pass whole: on a local disk this takes
        // microseconds.
        err = write_and_rename(path, buffer, std::size_t(length), mode, rule);
    } else {
        py::gil_scoped_release release;
        err = write_and_rename(path, buffer, std::size_t(length), mode, rule);
    }
    if (err != 0) raise_os_error(err, target);
}

void remove_abandoned_temporary_files(py::handle folder) {
    py::bytes fs = fs_path(folder);
    const std::string path = PyBytes_AS_STRING(fs.ptr());
    int err = 0;
    {
        py::gil_scoped_release release;
        DIR* listing = ::opendir(path.c_str());
        if (!listing) {
            err = errno;
        } else {
            for (errno = 0; dirent* entry = ::readdir(listing); errno = 0)
                if (is_temporary_name(entry->d_name))
                    if (int failed = remove_if_abandoned(::dirfd(listing), entry->d_name))
                        err = failed;
            if (err == 0 && errno != 0) err = errno;
            ::closedir(listing);
        }
    }
    if (err != 0) raise_os_error(err, folder);
}

}  // namespace tolcore::pyutil
