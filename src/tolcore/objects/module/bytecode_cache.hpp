// The bytecode cache: the compiled (instrumented) code of each watched source file, kept on disk
// in the persistent cache "bytecode" so that a later load of an unchanged file takes it from
// there. Code is stored as marshal bytes; the cache folder records the interpreter's bytecode
// magic number and is emptied when it differs (utils.cache).
//
// An entry describes the exact text that was compiled: it takes the file's identity (size,
// modification time, digest) from the symbol table whose text was compiled, not from the file
// as it is when the entry is made, so a file edited in between is never served stale code.
//
//   CachedCode    CacheEntry with `code_bytes`; from_code(path, code, source=None), load_code()
//   BytecodeCache Cache[CachedCode]
//   ModuleKind    the module classes' `kind` tag: SANDBOX = "Sandbox"
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

// Adds CachedCode, BytecodeCache and ModuleKind to the module model's module.
void add_bytecode_cache(py::module_& m);

py::object cached_code_class();
py::object bytecode_cache_class();
py::object module_kind_enum();

// The entry of `source`'s text compiled into `code` (source: a module symbol table).
py::object cached_code_for(py::handle source, py::handle code);
// Whether a stored entry was made from the text of `source`.
bool describes(py::handle entry, py::handle source);

}  // namespace tolcore::objects
