// The pattern side of the glob matcher (`watcher.globmatch.translation`): a glob becomes a
// regular expression, and compiled expressions are kept in one least-recently-used cache. A text
// pattern without a class is matched as its expression matches, without it (glob_native.hpp).
//
// Language: "*" is any run of non-separators, "?" zero or one non-separator, "[...]" a class
// ("[!...]" negated), a part that is exactly "**" zero or more directories (a final "**" one or
// more characters of anything); everything else is literal, and one trailing separator in the
// path is accepted. The expression is anchored at both ends ("(?s:...)\Z", applied with match).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace tolcore::watcher::globmatch {

namespace py = pybind11;

// tolvane.tolcore.watcher.globmatch.translation
py::module_ translation_module();

// The position of the "]" that closes a class whose "[" lies just before `open`; npos when none
// does (the "[" is then a literal character).
size_t class_end(const std::u32string& pattern, size_t open);

// The expression text of one part.
std::u32string translate_glob_part(const std::u32string& part);

// The expression body of translated parts, in order (never empty).
std::u32string join_translated(const std::vector<std::u32string>& parts,
                               const std::u32string& os_sep_class, bool subentries_match);

// The whole expression of one text pattern.
std::u32string translate_glob(const std::u32string& pattern, bool subentries_match);

// The matcher (the compiled expression's `match`) of a text or byte-string pattern, from the
// cache. A pattern the expression engine refuses raises its error and is not cached.
py::object compile_pattern(py::handle pattern, bool subentries_match);

// Raises the error of a pattern the expression engine refuses; one without a class, which always
// has an expression, is not compiled for it.
void check_pattern(py::handle pattern, bool subentries_match);

// True when the pattern's matcher (from the cache) accepts `path`. The literal text that the
// expression demands at the start and end of a text path is tested first; a pattern
// `known_valid` (one of the engine's own) is compiled only when that test leaves it to decide.
bool pattern_accepts(py::handle pattern, py::handle path, bool subentries_match,
                     bool known_valid = false);

// True when `matcher` accepts `path`.
bool matcher_accepts(py::handle matcher, py::handle path);

}  // namespace tolcore::watcher::globmatch
