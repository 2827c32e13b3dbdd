// The persistent cache (`Cache`): results derived from one source file (symbol tables,
// compiled code), kept on disk between runs under <root>/.tolvane/<name>/, one entry file per
// source file (its path's MD5 digest + ".pkl") beside "info.json".
//
// - "info.json" records the tool version and the interpreter's bytecode magic number; the folder
//   is emptied when either differs, or when the description is missing or unreadable.
// - Entries are stored as plain data (cache_entry.hpp has the state protocol, cache_state.hpp
//   the format) and written atomically; a missing, stale or unreadable entry is a miss.
// - The cache helps, it never stops the program: a folder that cannot be used (".tolvane" or
//   the cache's own folder a symbolic link, a file where a folder should be, an entry that is a
//   folder, no access, no space left), found at construction or by any later read or write, is
//   reported to the user once and the cache stays unused for the rest of the run. A link is
//   never wiped nor written through.
// - Temporary files that a killed write left in a kept folder are removed at construction.
// - With env.caching off, nothing touches the file system.
// - The entry type T comes from the generic parameter: Cache[CachedCode](...) or a subclass of
//   Cache[CachedCode]; CacheEntry otherwise.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace tolcore::code_tools {

namespace py = pybind11;

// tolvane.tolcore.utils.cache
py::module_ cache_module();

// Turns the bytes of an entry file into the entry, or into a null object when the entry no
// longer matches its file; `path_text` is str(path).
using EntryLoader = std::function<py::object(py::handle data, py::handle path_text)>;

// `Cache.get` of `cache` with its loading step given: the key, the switch, the entry file, and
// what a hit and a failure do (from_cache, the test harness, the warning) as `get` has them.
// A cache with its own stored form (a refinement's `get`) loads through here.
py::object lookup_entry(py::object cache, py::object path, const EntryLoader& load);

// `Cache.put(entry)` of `cache` in two steps: its checks and the entry's serialisation now, the
// write of the entry file in the step returned (empty when there is nothing to write), which
// asks the switch and the folder again. A cache with a `put` of its own runs all of it in the
// step.
std::function<void()> put_later(py::object cache, py::object entry);

}  // namespace tolcore::code_tools
