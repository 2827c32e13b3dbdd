// The modules a source text's import statements name, found by one cheap pass over the text
// (no parse): what a module that is loaded without its source model records of its imports, so
// that a later save knows which modules' models depend on it.
//
// The pass skips comments and string literals and reads every `import` and `from ... import`
// statement: `import a.b as x, c` names "a.b" and "c"; `from a import b, c` names "a", "a.b" and
// "a.c" (an imported name may be a submodule); relative names are resolved against `package`
// (nothing is named above its top). It may name more than the statements do (an imported name
// that is a class, not a submodule), never less.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolcore::source_index {

// The dotted names, each once, in order of first appearance. `package` is the package that a
// relative import is resolved against: the module's own name for a package's `__init__`, its
// parent's otherwise ("" for a top-level module).
std::vector<std::string> import_edges(std::string_view text, const std::string& package);

}  // namespace tolcore::source_index
