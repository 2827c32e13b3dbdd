#include "tolcore/code_tools/cache_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tolcore::code_tools::cache_files {

namespace {

// The file-system encoding of a path-like object (os.fsencode).
py::bytes fs_path(py::handle path) {
    PyObject* out = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &out)) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(out);
}

[[noreturn]] void raise_os_error(int err, py::handle path) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the error of close(2) (0 when none).
    int close() {
        int err = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
        fd_ = -1;
        return err;
    }

private:
    int fd_;
};

}  // namespace

Status status(py::handle path) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    struct stat st;
    int rc, err = 0;
    {
        py::gil_scoped_release release;
        rc = ::stat(p, &st);
        if (rc != 0) err = errno;
    }
    if (rc != 0) raise_os_error(err, path);
    Status s;
    s.size = st.st_size;
    s.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    return s;
}

Kind kind_of(py::handle path) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    struct stat st;
    int rc, err = 0;
    {
        py::gil_scoped_release release;
        rc = ::lstat(p, &st);
        if (rc != 0) err = errno;
    }
    if (rc != 0) {
        if (err == ENOENT || err == ENOTDIR) return Kind::missing;
        raise_os_error(err, path);
    }
    if (S_ISLNK(st.st_mode)) return Kind::symlink;
    if (S_ISREG(st.st_mode)) return Kind::regular;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    return Kind::other;
}

py::object read_bytes(py::handle path, bool no_follow, bool missing_ok) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    std::string content;
    int err = 0;
    {
        py::gil_scoped_release release;
        Fd fd(::open(p, O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0)));
        if (fd.get() < 0) {
            err = errno;
        } else {
            struct stat st;
            std::size_t expected = 0;
            if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) expected = std::size_t(st.st_size);
            content.resize(expected);
            std::size_t got = 0;
            // A file of known size is read to that size (the cache replaces its files, it never
            // grows them); one of unknown size to its end.
            while (expected == 0 || got < expected) {
                if (got == content.size()) content.resize(got + (1 << 14));
                ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) err = errno;
                if (n <= 0) break;
                got += std::size_t(n);
            }
            content.resize(got);
        }
    }
    if (err != 0) {
        if (missing_ok && err == ENOENT) return py::object();
        raise_os_error(err, path);
    }
    return py::bytes(content.data(), content.size());
}

void write_atomically(py::handle target, py::handle data) {
    py::bytes fs = fs_path(target);
    char* buffer = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &buffer, &length) != 0) throw py::error_already_set();
    py::object keep = py::reinterpret_borrow<py::object>(data);

    const std::string final_path = PyBytes_AS_STRING(fs.ptr());
    const auto slash = final_path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    // A hidden name that no reader asks for.
    std::string temp = folder + "." + base + ".XXXXXX";
    int err = 0;
    {
        py::gil_scoped_release release;
        Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (fd.get() < 0) {
            err = errno;
        } else {
            const char* at = buffer;
            Py_ssize_t left = length;
            while (left > 0) {
                ssize_t n = ::write(fd.get(), at, std::size_t(left));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    err = errno;
                    break;
                }
                at += n;
                left -= n;
            }
            if (int close_err = fd.close(); err == 0) err = close_err;
            if (err == 0 && ::rename(temp.c_str(), final_path.c_str()) != 0) err = errno;
            if (err != 0) ::unlink(temp.c_str());
        }
    }
    if (err != 0) raise_os_error(err, target);
}

}  // namespace tolcore::code_tools::cache_files
