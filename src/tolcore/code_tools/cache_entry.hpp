// `CacheEntry`, the record that the persistent cache stores per source file, and its digests.
//
// An entry identifies its file by path, size, modification time (seconds and nanoseconds) and
// the MD5 digest of its bytes; an entry is unchanged while size and nanosecond modification time
// match, or else while the digest of the current bytes matches (a kept modification time alone
// does not prove anything: cp -p, rsync -t and tar restore it).
//
// State protocol (what the cache stores of an entry, in Python and in C++ refinements alike):
//   - `__getstate__()` returns the entry's state as plain data (see cache_state.hpp): a dict of
//     every attribute of the instance, with `path` as its string. A refinement whose fields are
//     not plain data overrides it, calls the base and replaces those fields by plain data (code
//     as marshal bytes, nested records as dicts, paths as strings).
//   - `__setstate__(state)` makes the instance's attributes those of `state`, with `path` turned
//     back into a pathlib.Path. A refinement that converted fields calls the base, then rebuilds
//     them from the plain data.
//   - The cache makes the entry as `T.__new__(T)` followed by `__setstate__(state)`, T being the
//     cache's entry type; nothing else runs, so `__post_init__` is not repeated on load.
// The cache refuses (TypeError) to store a state that is not plain data.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::code_tools {

namespace py = pybind11;

// Declares `HasPath` and `CacheEntry` in the cache module, made on first use.
void add_cache_entry(py::module_& module);

// The `CacheEntry` class, made now if it was not.
py::object cache_entry_class();

// MD5 hex digest (32 lower-case hexadecimal digits) of bytes, or of text encoded as UTF-8.
py::str md5_hex(py::handle bytes_or_text);

// The key of a path: md5_hex of its string form.
py::str hash_path(py::handle path);

// `entry.is_modified`: true when the file at the entry's path no longer matches the entry.
bool entry_is_modified(py::handle entry);

// `type.__new__(type)`, then `__setstate__(state)` on it: how the cache rebuilds an entry.
py::object entry_from_state(py::handle type, py::handle state);

// While one exists (on this thread), `__setstate__` restores a stored path whose text equals
// `text` as `path` itself, a path object the caller already holds, instead of building an equal
// one: the cache's lookup passes the path it was asked for.
class PathHint {
public:
    PathHint(py::handle text, py::handle path);
    PathHint(const PathHint&) = delete;
    PathHint& operator=(const PathHint&) = delete;
    ~PathHint();

private:
    PyObject* previous_text_;
    PyObject* previous_path_;
};

}  // namespace tolcore::code_tools
