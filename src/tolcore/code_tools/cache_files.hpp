// File-system primitives of the persistent cache: status queries and whole-file reads that may
// refuse a symbolic link (its writes go through pyutil/files.hpp, the engine's atomic writer).
// Paths are anything os.fspath accepts; failures raise the interpreter's OSError (with its errno
// subclass and the path as filename). The GIL is released around the system calls.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace tolcore::code_tools::cache_files {

namespace py = pybind11;

struct Status {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    double mtime = 0;  // the interpreter's st_mtime: seconds + nanoseconds * 1e-9
};

// stat(2), following symbolic links.
Status status(py::handle path);

// What a path's last component itself is (a link is not followed).
enum class FileKind { missing, regular, directory, symlink, other };

// lstat(2): what the last component itself is; a missing path (or parent) is `missing`.
FileKind kind_of(py::handle path);

// All bytes of the file. With `no_follow`, a symbolic link as last component fails (ELOOP).
// With `missing_ok`, a missing file gives a null object instead of FileNotFoundError. With
// `read_status`, it receives the status of the very file that was read.
py::object read_bytes(py::handle path, bool no_follow, bool missing_ok = false,
                      Status* read_status = nullptr);

}  // namespace tolcore::code_tools::cache_files
