// The stored form of a module symbol table: what the "sources" cache keeps of a table, as plain
// data that is cheap to write and to read back.
//
// The state is a dict of plain values: "type" (the table's class), the file's identity ("path",
// "path_hash", "content_hash", "mtime", "mtime_ns", "size"), "strings" (every distinct text of
// the table once) and "table" (bytes: the symbol tree in pre-order with its spans, then the
// exports, references and star-imported modules, as variable-length integers that refer to the
// texts by position). A child's full name and any origin equal to the full name are not stored
// but derived. Spans are stored without their file lines.
//
// The identity is read apart from the rest, so that the cache can tell a stale entry without
// decoding its tree. Reading checks every count, position and type name: a damaged or planted
// entry raises ValueError (or TypeError, KeyError) and yields nothing.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "tolcore/source_index/module_symbol.hpp"

namespace tolcore::source_index {

py::dict stored_table_state(const ModuleSymbol& table);

// A table that holds only the stored identity (path and cache fields) of `state`.
std::shared_ptr<ModuleSymbol> stored_table_identity(py::handle state);

// Rebuilds the rest of the stored table into `table` (made by stored_table_identity from the
// same state), every span over `lines`.
void read_stored_table(ModuleSymbol& table, py::handle state,
                       const std::shared_ptr<FileLines>& lines);

}  // namespace tolcore::source_index
