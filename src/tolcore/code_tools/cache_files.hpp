// File-system primitives of the persistent cache: status queries and whole-file reads that may
// refuse a symbolic link (its writes go through pyutil/files.hpp, the engine's atomic writer).
// Paths are anything os.fspath accepts; failures raise the interpreter's OSError (with its errno
// subclass and the path as filename). The GIL is held through status queries and the reads of
// regular files of up to `kHeldReadLimit` bytes: on a local disk they take microseconds, while a
// thread that lets the GIL go waits a switch interval or more to get it back when the program's
// own threads are busy (a reload makes dozens of them). Other reads release it, except within
// an exclusive pass (pyutil/exclusive_span.hpp), whose work the program's threads must see whole.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace tolcore::code_tools::cache_files {

namespace py = pybind11;

constexpr std::int64_t kHeldReadLimit = 4 << 20;

struct Status {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    double mtime = 0;    // the interpreter's st_mtime: seconds + nanoseconds * 1e-9
    double changed = 0;  // st_ctime, likewise: the inode's last change, which no call sets back
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // The same file in the same state: device, inode, size and modification time.
    bool same_state(const Status& other) const;
};

// stat(2), following symbolic links.
Status status(py::handle path);

// What a path's last component itself is (a link is not followed).
enum class FileKind { missing, regular, directory, symlink, other };

// lstat(2): what the last component itself is; a missing path (or parent) is `missing`.
FileKind kind_of(py::handle path);

// stat(2): what the path leads to, following symbolic links, as Path.is_file() and
// os.path.exists() look: a missing path or parent, and a loop of links, are `missing`.
FileKind target_kind(py::handle path);

// All bytes of the file. With `no_follow`, a symbolic link as last component fails (ELOOP).
// With `missing_ok`, a missing file gives a null object instead of FileNotFoundError. With
// `read_status`, it receives the status of the very file that was read.
py::object read_bytes(py::handle path, bool no_follow, bool missing_ok = false,
                      Status* read_status = nullptr);

// All bytes of a source file, and whether the file stayed as it was while they were read: the
// state of the file opened, taken before the read, equals that of the path after it (no write
// changed its size or modification time, no rename put another file in its place).
struct UnchangedRead {
    py::bytes data;
    bool unchanged = false;
    Status state;  // of the file opened, before the read
};
UnchangedRead read_unchanged(py::handle path);

}  // namespace tolcore::code_tools::cache_files
