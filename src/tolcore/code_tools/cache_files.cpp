#include "tolcore/code_tools/cache_files.hpp"

#include "tolcore/pyutil/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tolcore::code_tools::cache_files {

using pyutil::fs_path;
using pyutil::raise_os_error;

namespace {

Status status_of(const struct stat& st) {
    Status s;
    s.size = st.st_size;
    s.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
    return s;
}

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
    return status_of(st);
}

FileKind kind_of(py::handle path) {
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
        if (err == ENOENT || err == ENOTDIR) return FileKind::missing;
        raise_os_error(err, path);
    }
    if (S_ISLNK(st.st_mode)) return FileKind::symlink;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
}

py::object read_bytes(py::handle path, bool no_follow, bool missing_ok, Status* read_status) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    std::string content;
    int err = 0;
    {
        py::gil_scoped_release release;
        pyutil::FileDescriptor fd(::open(p, O_RDONLY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0)));
        if (fd.get() < 0) {
            err = errno;
        } else {
            struct stat st;
            std::size_t expected = 0;
            const bool known = ::fstat(fd.get(), &st) == 0;
            if (!known && read_status) err = errno;
            if (known && read_status) *read_status = status_of(st);
            if (known && st.st_size > 0) expected = std::size_t(st.st_size);
            content.resize(expected);
            std::size_t got = 0;
            // A file of known size is read to that size (the cache replaces its files, it never
            // grows them); one of unknown size to its end.
            while (err == 0 && (expected == 0 || got < expected)) {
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

}  // namespace tolcore::code_tools::cache_files
