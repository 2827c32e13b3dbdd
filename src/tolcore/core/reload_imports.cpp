#include "tolcore/core/reload_imports.hpp"

#include "tolcore/pyutil/imports.hpp"

namespace tolcore::core {

void import_what_reloads_use() {
    for (const char* name : {"typing", "dataclasses", "difflib", "gc"}) pyutil::import_module(name);
}

}  // namespace tolcore::core
