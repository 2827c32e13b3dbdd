// A text glob without a "[...]" class, matched in C++ as its translated expression matches it
// (glob_translation.hpp): the engine's own globs and a project's usual ones need neither the
// regular expression library nor the compiling of an expression, which cost a start more than
// all its matches do. A pattern with a class keeps its expression.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolcore::watcher::globmatch {

class NativePattern {
public:
    // The pattern (normcased already) ready to match; nothing when it holds a class.
    static std::optional<NativePattern> of(const std::u32string& pattern, bool subentries_match);

    // Whether the expression accepts the whole of `path` (match, then "\Z").
    bool accepts(const std::u32string& path) const;

private:
    enum class Op {
        literal,    // the character itself
        separator,  // one separator, between two parts
        any_run,    // "*": any run of non-separators
        any_one,    // "?": one non-separator, or none
        any_dirs,   // a "**" part before the last: any run that ends at the start or after a
                    // separator
    };
    // What may follow the last part: one separator or nothing, anything (subentries match), or
    // at least one character of anything (a last part "**").
    enum class End { optional_separator, anything, one_or_more };
    struct Token {
        Op op;
        char32_t c = 0;
    };

    bool match(size_t token, size_t at, const std::u32string& path,
               std::vector<signed char>& memo) const;

    std::vector<Token> tokens_;
    End end_ = End::optional_separator;
};

}  // namespace tolcore::watcher::globmatch
