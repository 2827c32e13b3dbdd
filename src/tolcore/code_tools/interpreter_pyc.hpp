// The interpreter's own compiled files of source modules (`__pycache__/<name>.cpython-311.pyc`,
// wherever importlib's cache_from_source puts them) for text that the engine has read itself.
//
// A timestamp header records the source's modification time in whole seconds and its size, so
// a source saved again within the same second with the same size looks unchanged to it. A file
// is therefore taken only when it surely was compiled from the text that was read: the bytecode
// magic number of this interpreter, a timestamp header with the whole second and size of the
// source when its text was read, and the compiled file itself written after that second had
// ended (any later save then has a later second). A plain compile of that text is stored back
// the same way, so that this run's next start, and a later run under plain python3, load it
// without compiling; it is not stored while the source's second has not ended, nor kept when the
// source changed while it was being compiled: the next start compiles again. Nothing is written
// while `sys.dont_write_bytecode` is set; a file that cannot be read, decoded or written is
// passed over, as the interpreter's own loader does.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace tolcore::code_tools {

namespace py = pybind11;

// The modification time (st_mtime, and in nanoseconds) and size of a source file when its text
// was read.
struct SourceStamp {
    double mtime = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
};

// The module code stored for the source file `path` in the stamp's state, with `path` as its
// file name; None when there is no such file. `cache_file` is where it is stored when the
// caller knows it (the `__cached__` the import system gave the module), else it is worked out.
py::object read_interpreter_pyc(py::handle path, SourceStamp stamp,
                                py::handle cache_file = py::handle());

// Stores `code`, compiled from the text of the source file `path` in the stamp's state.
void write_interpreter_pyc(py::handle path, py::handle code, SourceStamp stamp,
                           py::handle cache_file = py::handle());

}  // namespace tolcore::code_tools
