#include "tolcore/code_tools/cache_files.hpp"

#include "tolcore/pyutil/exclusive_span.hpp"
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
    s.changed = double(st.st_ctim.tv_sec) + double(st.st_ctim.tv_nsec) * 1e-9;
    s.device = std::uint64_t(st.st_dev);
    s.inode = std::uint64_t(st.st_ino);
    return s;
}

// Reads the open file to `expected` bytes (to its end when 0) into `content`; the errno of a
// failed read, else 0.
int read_all(int fd, std::size_t expected, std::string& content) {
    content.resize(expected);
    std::size_t got = 0;
    int err = 0;
    while (expected == 0 || got < expected) {
        if (got == content.size()) content.resize(got + (1 << 14));
        ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    content.resize(got);
    return err;
}

// The same, with the GIL released unless the file is a regular one of up to kHeldReadLimit
// bytes, or of any size within an exclusive pass (`st` its status when it is known): a pipe or
// a device may keep a read waiting.
int read_maybe_released(int fd, std::size_t expected, std::string& content, const struct stat* st) {
    if (st && S_ISREG(st->st_mode) &&
        (st->st_size <= kHeldReadLimit || pyutil::ExclusivePass::holding()))
        return read_all(fd, expected, content);
    py::gil_scoped_release release;
    return read_all(fd, expected, content);
}

}  // namespace

Status status(py::handle path) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    struct stat st;
    if (::stat(p, &st) != 0) raise_os_error(errno, path);
    return status_of(st);
}

FileKind kind_of(py::handle path) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    struct stat st;
    const int rc = ::lstat(p, &st);
    const int err = rc != 0 ? errno : 0;
    if (rc != 0) {
        if (err == ENOENT || err == ENOTDIR) return FileKind::missing;
        raise_os_error(err, path);
    }
    if (S_ISLNK(st.st_mode)) return FileKind::symlink;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
}

FileKind target_kind(py::handle path) {
    py::bytes fs = fs_path(path);
    struct stat st;
    if (::stat(PyBytes_AS_STRING(fs.ptr()), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) return FileKind::missing;
        raise_os_error(err, path);
    }
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
}

py::object read_bytes(py::handle path, bool no_follow, bool missing_ok, Status* read_status) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    std::string content;
    int err = 0;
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
        // A file of known size is read to that size (the cache replaces its files, it never
        // grows them); one of unknown size to its end.
        if (err == 0) err = read_maybe_released(fd.get(), expected, content, known ? &st : nullptr);
    }
    if (err != 0) {
        if (missing_ok && err == ENOENT) return py::object();
        raise_os_error(err, path);
    }
    return py::bytes(content.data(), content.size());
}

bool Status::same_state(const Status& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtime_ns == other.mtime_ns;
}

UnchangedRead read_unchanged(py::handle path) {
    py::bytes fs = fs_path(path);
    const char* p = PyBytes_AS_STRING(fs.ptr());
    pyutil::FileDescriptor fd(::open(p, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) raise_os_error(errno, path);
    const Status before = status_of(st);
    std::string content;
    // To the end: a file that grows while it is read shows in its state.
    if (int err = read_maybe_released(fd.get(), 0, content, &st)) raise_os_error(err, path);
    if (::stat(p, &st) != 0) raise_os_error(errno, path);
    const bool unchanged =
        status_of(st).same_state(before) && std::int64_t(content.size()) == before.size;
    return {py::bytes(content.data(), content.size()), unchanged, before};
}

}  // namespace tolcore::code_tools::cache_files
