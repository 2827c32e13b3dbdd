// The "sources" cache of the source index: module symbol tables kept between runs in the
// project's cache folder, one entry file per source file.
//
// `ModuleSymbolCache` is the persistent cache of the code tools for module tables: it stores a
// table as its stored state (plain data, no source text) and rebuilds the table from it, so a
// planted entry file can yield data but never objects. Lookups answer a table only while its
// file is unchanged, marked from_cache; a table that came from the cache and whose file is
// unchanged is not written again; with the setting `caching` off nothing is read or written.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>

#include "tolcore/source_index/module_symbol.hpp"

namespace tolcore::source_index {

// Declares the class in `module`, made on first use.
void add_sources_cache_class(py::module_& module);

// A new cache for the project at `root`, named "sources".
py::object make_sources_cache(py::handle root);

// The stored table for `path` when it is still valid, else null.
std::shared_ptr<ModuleSymbol> cache_get(py::handle cache, const std::string& path);
void cache_put(py::handle cache, const std::shared_ptr<ModuleSymbol>& table);
// The same with the table serialised now and its entry file written by the step returned
// (empty when there is nothing to write).
std::function<void()> cache_put_later(py::handle cache, const std::shared_ptr<ModuleSymbol>& table);

}  // namespace tolcore::source_index
