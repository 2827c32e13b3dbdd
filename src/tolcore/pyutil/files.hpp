// Files from C++ with the interpreter's conventions: a path-like object as the bytes the system
// calls take, an OSError made from errno with the path as its filename, a descriptor that closes
// itself, and the one atomic file writer of the engine.
//
// The atomic writer puts the bytes into a temporary file beside the target and renames it onto
// the target, so a reader sees the old content or the new one, never a part. When a step fails,
// the temporary file is removed, the old file stays as it was, and the error raised is that of
// the failing step: a clean-up that fails too never replaces it. A process killed while it
// writes leaves its temporary file behind; the writer holds an exclusive lock (flock) on the
// file until it is renamed, so that a later clean-up tells such a file from a write still under
// way. The GIL is released around the system calls, except within an exclusive pass
// (exclusive_span.hpp), whose work the program's threads must see whole.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::pyutil {

namespace py = pybind11;

// os.fsencode(path): the file-system form of a str, bytes or os.PathLike object.
py::bytes fs_path(py::handle path);

// Raises the OSError for `err` (its errno subclass: FileNotFoundError for ENOENT, ...) with
// `path` as its filename.
[[noreturn]] void raise_os_error(int err, py::handle path);

// os.getcwd() with the GIL held (a system call of microseconds): the working folder, decoded
// as the interpreter decodes file names.
py::str working_folder();

// The path as the engine's notices name it: relative to the working folder (os.path.relpath),
// found without letting the interpreter go (a merge pass holds it).
py::str relative_to_working_folder(py::handle path);

// What an OSError says went wrong, as the system words it ("No space left on device"); its text
// when it has no such words.
py::object os_error_reason(const py::error_already_set& error);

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

// What the permission bits of the written file are.
enum class FileMode {
    // Those of the regular file that `target` names (through a link, too); where there is none,
    // the given mode less the process's umask.
    keep_existing,
    // Exactly the given mode, whatever an older file had (a file that holds secrets).
    exactly,
};

// Writes `data` (bytes) to `target` atomically, with the permission bits `rule` gives. A link
// in the target's place is itself replaced, what it points to stays as it was. The target's
// folder must exist.
void write_file_atomically(py::handle target, py::handle data, unsigned mode = 0666,
                           FileMode rule = FileMode::keep_existing);

// Removes the temporary files that atomic writes into `folder` left behind when their process
// died; files of writes under way (locked) stay. Raises the OSError of a folder that cannot be
// read, or of a file that cannot be removed.
void remove_abandoned_temporary_files(py::handle folder);

}  // namespace tolcore::pyutil
