// The stored form of a module symbol table: what the "sources" cache keeps of a table, as plain
// data that is cheap to write and to read back.
//
// The state is a dict of plain values: "type" (the table's class), "format" (the version of
// what the source model makes of a file: a table of another format was built by other rules and
// is rebuilt, never read as if it were current), the file's identity ("path", "path_hash",
// "content_hash", "mtime", "mtime_ns", "size"), "strings" (every distinct text of
// the table once) and "table" (bytes: the symbol tree in pre-order with its spans, then the
// exports, references and star-imported modules, as variable-length integers that refer to the
// texts by position). A child's full name and any origin equal to the full name are not stored
// but derived. Spans are stored without their file lines.
//
// The identity is read apart from the rest, so that the cache can tell a stale entry without
// decoding its tree; the root and its collections come first in "table", so that the tree can
// be read on first use. Reading checks every count, position and type name: a damaged or planted
// entry raises ValueError (or TypeError, KeyError) and yields nothing.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "tolcore/source_index/module_symbol.hpp"

namespace tolcore::source_index {

py::dict stored_table_state(const ModuleSymbol& table);

// Whether `state`, a stored table (ValueError or TypeError when it is none), was stored in the
// current format; a stored table of another format is a miss.
bool is_current_format(py::handle state);

// A table that holds only the stored identity (path and cache fields) of `state`.
std::shared_ptr<ModuleSymbol> stored_table_identity(py::handle state);

// Rebuilds the rest of the stored table into `table` (made by stored_table_identity from the
// same state), every span over `lines`. A table of another format raises ValueError. The whole
// state is checked now; the root's own fields, references and imports are read now, the
// children and exports when first needed (a warm load that nothing links against never reads
// them).
void read_stored_table(ModuleSymbol& table, py::handle state,
                       const std::shared_ptr<FileLines>& lines);

// The part of a stored table that is read on first use, checked already.
struct StoredTree {
    std::string data;
    std::vector<std::string> strings;
    size_t children_at = 0;
    std::shared_ptr<FileLines> lines;
};

// Reads the children and exports of `tree` into `table`; with `strict`, an export that names
// no symbol of the table fails.
void read_stored_children(ModuleSymbol& table, const StoredTree& tree, bool strict);

}  // namespace tolcore::source_index
