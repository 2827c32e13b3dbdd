// Files from C++ with the interpreter's conventions: a path-like object as the bytes the system
// calls take, an OSError made from errno with the path as its filename, a descriptor that closes
// itself, and the one atomic file writer of the engine.
//
// The atomic writer puts the bytes into a temporary file beside the target and renames it onto
// the target, so a reader sees the old content or the new one, never a part. When a step fails,
// the temporary file is removed, the old file stays as it was, and the error raised is that of
// the failing step: a clean-up that fails too never replaces it. The GIL is released around the
// system calls.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::pyutil {

namespace py = pybind11;

// os.fsencode(path): the file-system form of a str, bytes or os.PathLike object.
py::bytes fs_path(py::handle path);

// Raises the OSError for `err` (its errno subclass: FileNotFoundError for ENOENT, ...) with
// `path` as its filename.
[[noreturn]] void raise_os_error(int err, py::handle path);

// A file descriptor that is closed when its holder goes (-1 holds nothing).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    // Closes now; returns the errno of a failed close(2), 0 when it succeeded.
    int close();

private:
    int fd_;
};

// Writes `data` (bytes) to `target` atomically. The new file keeps the permission bits of the
// regular file that `target` names (through a link, too); where there is none, it gets
// `new_file_mode` less the process's umask. A link in the target's place is itself replaced,
// what it points to stays as it was. The target's folder must exist.
void write_file_atomically(py::handle target, py::handle data, unsigned new_file_mode = 0666);

}  // namespace tolcore::pyutil
