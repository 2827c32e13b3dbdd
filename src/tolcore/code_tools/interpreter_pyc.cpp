#include "tolcore/code_tools/interpreter_pyc.hpp"

#include <marshal.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "tolcore/code_tools/cache_files.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/files.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::code_tools {

namespace {

// magic number, flags, modification time, size: four little-endian 32-bit words.
constexpr size_t header_size = 16;
using Header = std::array<unsigned char, header_size>;

void put_word(Header& header, size_t at, std::uint32_t value) {
    for (size_t i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The whole second of the source's modification time as the interpreter records it: the
// truncated st_mtime.
std::int64_t recorded_second(SourceStamp stamp) {
    return static_cast<std::int64_t>(stamp.mtime);
}

// The header of a timestamp-checked file (flags 0) for a source in the stamp's state; the
// interpreter keeps the low 32 bits of the whole seconds and of the size.
Header header_for(SourceStamp stamp) {
    Header header{};
    put_word(header, 0, static_cast<std::uint32_t>(PyImport_GetMagicNumber()));
    put_word(header, 4, 0);
    put_word(header, 8, static_cast<std::uint32_t>(recorded_second(stamp)));
    put_word(header, 12, static_cast<std::uint32_t>(stamp.size));
    return header;
}

constexpr std::int64_t kNanoseconds = 1000000000;

// The first instant, in nanoseconds, at which no save can give the source the recorded second
// any more.
std::int64_t second_ended_at(SourceStamp stamp) {
    return (recorded_second(stamp) + 1) * kNanoseconds;
}

// The file system stamps times from a clock that may lag the system clock by a tick: a file
// written this long after the second has ended surely gets a later second.
constexpr std::int64_t kClockTicks = 50000000;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool unchanged_since(py::handle path, SourceStamp stamp) {
    cache_files::Status now = cache_files::status(path);
    return now.mtime_ns == stamp.mtime_ns && now.size == stamp.size;
}

py::object cache_path(py::handle path, py::handle known) {
    if (known) return py::reinterpret_borrow<py::object>(known);
    return pyutil::import_module("importlib.util").attr("cache_from_source")(path);
}

// The header for the stamp, then the marshalled code, made in place.
py::bytes pyc_content(py::handle code, SourceStamp stamp) {
    py::bytes body =
        pyutil::require_new(PyMarshal_WriteObjectToString(code.ptr(), Py_MARSHAL_VERSION));
    const Py_ssize_t length = PyBytes_GET_SIZE(body.ptr());
    py::bytes content =
        pyutil::require_new(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(header_size) + length));
    Header header = header_for(stamp);
    char* out = PyBytes_AS_STRING(content.ptr());
    std::memcpy(out, header.data(), header_size);
    std::memcpy(out + header_size, PyBytes_AS_STRING(body.ptr()), size_t(length));
    return content;
}

// The interpreter gives its compiled files the source's permission bits, less execute, and
// always writable by the owner.
unsigned pyc_mode(py::handle path) {
    py::bytes fs = pyutil::fs_path(path);
    struct stat st;
    if (::stat(PyBytes_AS_STRING(fs.ptr()), &st) != 0) pyutil::raise_os_error(errno, path);
    return (static_cast<unsigned>(st.st_mode) & 0666) | 0200;
}

// An error of a step that the interpreter's loader would pass over as well.
bool passed_over(py::error_already_set& error) {
    return error.matches(PyExc_OSError) || error.matches(PyExc_ValueError) ||
           error.matches(PyExc_EOFError) || error.matches(PyExc_TypeError) ||
           error.matches(PyExc_NotImplementedError);
}

}  // namespace

py::object read_interpreter_pyc(py::handle path, SourceStamp stamp, py::handle cache_file) {
    try {
        cache_files::Status written;
        py::object stored =
            cache_files::read_bytes(cache_path(path, cache_file), false, true, &written);
        if (!stored) return py::none();
        char* data = nullptr;
        Py_ssize_t size = 0;
        pyutil::require(PyBytes_AsStringAndSize(stored.ptr(), &data, &size));
        Header expected = header_for(stamp);
        if (size < Py_ssize_t(header_size) || std::memcmp(data, expected.data(), header_size) != 0)
            return py::none();
        // Written within the recorded second (by anyone), it may hold a text that was saved
        // over within that second.
        if (written.mtime_ns < second_ended_at(stamp)) return py::none();
        py::object code = pyutil::require_new(
            PyMarshal_ReadObjectFromString(data + header_size, size - header_size));
        if (!PyCode_Check(code.ptr())) return py::none();
        // The file may have been written for the same text under another path (a moved tree).
        pyutil::import_module("_imp").attr("_fix_co_filename")(code, path);
        return code;
    } catch (py::error_already_set& error) {
        if (!passed_over(error)) throw;
        return py::none();
    }
}

void write_interpreter_pyc(py::handle path, py::handle code, SourceStamp stamp,
                           py::handle cache_file) {
    if (pyutil::import_module("sys").attr("dont_write_bytecode").cast<bool>()) return;
    // A save later in this second would match the header: neither this engine nor the
    // interpreter could tell the file from one for that text.
    if (now_ns() < second_ended_at(stamp) + kClockTicks) return;
    try {
        py::bytes data = pyc_content(code, stamp);
        py::object target = cache_path(path, cache_file);
        py::object folder = pyutil::import_module("os.path").attr("dirname")(target);
        if (cache_files::target_kind(folder) != cache_files::FileKind::directory)
            pyutil::import_module("os").attr("makedirs")(folder, py::arg("exist_ok") = true);
        pyutil::write_file_atomically(target, data, pyc_mode(path));
        // Saved while it was compiled, the source may have kept its second and size: the file
        // would pass for the new text. A save after this check comes later than the file and
        // so has a later second than the one recorded.
        if (!unchanged_since(path, stamp)) pyutil::import_module("os").attr("unlink")(target);
    } catch (py::error_already_set& error) {
        if (!passed_over(error)) throw;
    }
}

}  // namespace tolcore::code_tools
