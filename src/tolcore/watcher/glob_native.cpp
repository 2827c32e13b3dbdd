/*
 * Turns a glob into a flat list of tokens plus a rule for what may follow the last one, and tests
 * paths against it by backtracking. `of` returns nothing for a pattern with a closed character
 * class, so its caller must handle that case. `accepts` starts `match` at the first token and
 * position, with a fresh memo for each path, so a finished pattern is not changed by matching.
 */
#include "tolcore/watcher/glob_native.hpp"

#include "tolcore/watcher/glob_pathutils.hpp"
#include "tolcore/watcher/glob_translation.hpp"

namespace tolcore::watcher::globmatch {

namespace {

bool is_separator(char32_t c) {
    return separators().find(c) != std::u32string::npos;
}

}  // namespace

std::optional<NativePattern> NativePattern::of(const std::u32string& pattern,
                                               bool subentries_match) {
    NativePattern made;
    const std::vector<std::u32string> parts = explode(pattern);
    for (size_t p = 0; p < parts.size(); ++p) {
        const std::u32string& part = parts[p];
        const bool last = p + 1 == parts.size();
        if (part == U"**" && last) {
            made.end_ = End::one_or_more;
            return made;
        }
        if (part == U"**") {
            made.tokens_.push_back({Op::any_dirs});
            continue;
        }
        for (size_t i = 0; i < part.size(); ++i) {
            const char32_t c = part[i];
            // A `[` for which `class_end` finds no end falls through to a literal.
            if (c == U'*')
                made.tokens_.push_back({Op::any_run});
            else if (c == U'?')
                made.tokens_.push_back({Op::any_one});
            else if (c == U'[' && class_end(part, i + 1) != std::u32string::npos)
                return std::nullopt;
            else
                made.tokens_.push_back({Op::literal, c});
        }
        if (!last) made.tokens_.push_back({Op::separator});
    }
    made.end_ = subentries_match ? End::anything : End::optional_separator;
    return made;
}

bool NativePattern::accepts(const std::u32string& path) const {
    // 0 unknown, 1 accepted, -1 refused: each (token, position) is tried once.
    std::vector<signed char> memo((tokens_.size() + 1) * (path.size() + 1), 0);
    return match(0, 0, path, memo);
}

bool NativePattern::match(size_t token, size_t at, const std::u32string& path,
                          std::vector<signed char>& memo) const {
    const size_t size = path.size();
    // One row per token and one for the end rule, `size + 1` columns: with a path of 3, token 2 at
    // position 1 is cell 9. The reference outlives the recursion because the memo is never
    // resized.
    signed char& known = memo[token * (size + 1) + at];
    if (known != 0) return known > 0;
    bool accepted = false;
    if (token == tokens_.size()) {
        switch (end_) {
            case End::optional_separator:
                accepted = at == size || (at + 1 == size && is_separator(path[at]));
                break;
            case End::anything:
                accepted = true;
                break;
            case End::one_or_more:
                accepted = at < size;
                break;
        }
    } else {
        const Token& t = tokens_[token];
        switch (t.op) {
            case Op::literal:
                accepted = at < size && path[at] == t.c && match(token + 1, at + 1, path, memo);
                break;
            case Op::separator:
                accepted =
                    at < size && is_separator(path[at]) && match(token + 1, at + 1, path, memo);
                break;
            case Op::any_one:
                // `?` may also stand for no character: `a?` accepts `a` and `ab`.
                accepted =
                    match(token + 1, at, path, memo) ||
                    (at < size && !is_separator(path[at]) && match(token + 1, at + 1, path, memo));
                break;
            case Op::any_run:
                for (size_t end = at;; ++end) {
                    if (match(token + 1, end, path, memo)) {
                        accepted = true;
                        break;
                    }
                    // Tested after the match, so the run can stop just before a separator or at
                    // the path's end without crossing either.
                    if (end == size || is_separator(path[end])) break;
                }
                break;
            case Op::any_dirs:
                for (size_t end = at; end <= size && !accepted; ++end)
                    accepted = (end == 0 || is_separator(path[end - 1])) &&
                               match(token + 1, end, path, memo);
                break;
        }
    }
    known = accepted ? 1 : -1;
    return accepted;
}

}  // namespace tolcore::watcher::globmatch
