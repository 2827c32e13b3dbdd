#include "tolcore/source_index/import_edges.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolcore::source_index {

namespace {

// What each byte may be in a name, looked up in one table: the pass asks it of every byte.
enum : unsigned char { kNameStart = 1, kNameChar = 2 };

constexpr std::array<unsigned char, 256> kClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        bool start = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
        bool digit = c >= '0' && c <= '9';
        classes[size_t(c)] = (start ? kNameStart | kNameChar : 0) | (digit ? kNameChar : 0);
    }
    return classes;
}();

bool is_name_start(unsigned char c) {
    return kClasses[c] & kNameStart;
}

bool is_name_char(unsigned char c) {
    return kClasses[c] & kNameChar;
}

// The last `c` of the first `size` bytes at `text`, or null.
const char* last_of(const char* text, char c, size_t size) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(text, c, size));
#else
    for (size_t at = size; at > 0; --at)
        if (text[at - 1] == c) return text + at - 1;
    return nullptr;
#endif
}

class Scanner {
public:
    Scanner(std::string_view text, const std::string& package) : text_(text), package_(package) {}

    std::vector<std::string> run() {
        // Every import statement holds the word `import`: none begins past its last occurrence,
        // so the pass stops there (most modules import at their top, and the rest of the text
        // is only searched, not read).
        size_t last = last_import_word();
        if (last == std::string_view::npos) return {};
        while (at_ <= last && at_ < text_.size()) {
            unsigned char c = text_[at_];
            if (c == '#') {
                skip_comment();
            } else if (c == '"' || c == '\'') {
                skip_string();
            } else if (is_name_start(c)) {
                size_t start = at_;
                std::string_view word = name();
                // A name that prefixes a literal (r"...", b'...', f"...").
                if (at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\'') &&
                    word.size() <= 2 && std::all_of(word.begin(), word.end(), [](char p) {
                        return std::string_view("rRbBuUfF").find(p) != std::string_view::npos;
                    })) {
                    skip_string();
                } else if (start > 0 && text_[start - 1] == '.') {
                    // An attribute, never a keyword.
                } else if (word == "import") {
                    import_names();
                } else if (word == "from") {
                    from_import();
                }
            } else {
                ++at_;
            }
        }
        return std::move(found_);
    }

private:
    // Where the last `import` begins, npos when there is none: searched from the end by its
    // rarest letter.
    size_t last_import_word() const {
        const char* base = text_.data();
        // The word at the very end has its p at size - 4.
        size_t limit = text_.size() >= 4 ? text_.size() - 3 : 0;
        while (limit > 2) {
            const char* hit = last_of(base, 'p', limit);
            if (!hit) break;
            size_t at = size_t(hit - base);
            if (at >= 2 && std::memcmp(base + at - 2, "import", 6) == 0) return at - 2;
            limit = at;
        }
        return std::string_view::npos;
    }

    void add(std::string name) {
        if (name.empty()) return;
        if (std::find(found_.begin(), found_.end(), name) == found_.end())
            found_.push_back(std::move(name));
    }

    void skip_comment() {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
    }

    // At a quote: past the end of the literal (an unterminated one ends at its line's end, or
    // at the text's end for a triple-quoted one).
    void skip_string() {
        char quote = text_[at_];
        bool triple = text_.substr(at_, 3) == std::string(3, quote);
        at_ += triple ? 3 : 1;
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == '\\') {
                at_ += 2;
            } else if (c == quote && (!triple || text_.substr(at_, 3) == std::string(3, quote))) {
                at_ += triple ? 3 : 1;
                return;
            } else if (!triple && (c == '\n' || c == '\r')) {
                return;
            } else {
                ++at_;
            }
        }
    }

    std::string_view name() {
        size_t start = at_;
        while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }

    // Past spaces, tabs and line continuations; inside brackets past line ends and comments too.
    void skip_space(bool bracketed) {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\f') {
                ++at_;
            } else if (c == '\\' && at_ + 1 < text_.size() &&
                       (text_[at_ + 1] == '\n' || text_[at_ + 1] == '\r')) {
                at_ += 2;
            } else if (bracketed && (c == '\n' || c == '\r')) {
                ++at_;
            } else if (bracketed && c == '#') {
                skip_comment();
            } else {
                return;
            }
        }
    }

    bool take(char c, bool bracketed) {
        skip_space(bracketed);
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // A dotted name, "" when none starts here.
    std::string dotted(bool bracketed) {
        skip_space(bracketed);
        std::string result;
        while (at_ < text_.size() && is_name_start(text_[at_])) {
            result += name();
            size_t before = at_;
            if (!take('.', bracketed)) {
                at_ = before;
                break;
            }
            skip_space(bracketed);
            result += '.';
        }
        if (!result.empty() && result.back() == '.') result.pop_back();
        return result;
    }

    // Past an `as` clause, if one follows.
    void skip_alias(bool bracketed) {
        skip_space(bracketed);
        if (text_.substr(at_, 2) == "as" &&
            (at_ + 2 >= text_.size() || !is_name_char(text_[at_ + 2]))) {
            at_ += 2;
            skip_space(bracketed);
            name();
        }
    }

    void import_names() {
        do {
            add(dotted(false));
            skip_alias(false);
        } while (take(',', false));
    }

    void from_import() {
        skip_space(false);
        size_t level = 0;
        while (at_ < text_.size() && text_[at_] == '.') {
            ++level;
            ++at_;
            skip_space(false);
        }
        size_t before = at_;
        std::string module;
        if (name() != "import") {
            at_ = before;
            module = dotted(false);
        }
        at_ = module.empty() ? before : at_;
        // Above the top package the statement names nothing, but is read to its end.
        bool named = true;
        std::string from = module;
        if (level) {
            std::string base = relative_base(level);
            named = !base.empty();
            from = module.empty() ? base : base + "." + module;
        }
        named = named && !from.empty();
        // Only a statement names a module: `yield from x` and `raise E from x` name nothing.
        skip_space(false);
        if (text_.substr(at_, 6) != "import" ||
            (at_ + 6 < text_.size() && is_name_char(text_[at_ + 6])))
            return;
        at_ += 6;
        if (named) add(from);
        bool bracketed = take('(', false);
        do {
            skip_space(bracketed);
            if (at_ < text_.size() && text_[at_] == '*') {
                ++at_;
                break;
            }
            std::string imported(name());
            if (imported.empty()) break;
            if (named) add(from + "." + imported);
            skip_alias(bracketed);
        } while (take(',', bracketed));
        if (bracketed) take(')', true);
    }

    // The package `level` dots name, "" above the top.
    std::string relative_base(size_t level) const {
        std::string base = package_;
        for (size_t i = 1; i < level; ++i) {
            size_t dot = base.rfind('.');
            if (dot == std::string::npos) return {};
            base.resize(dot);
        }
        return base;
    }

    std::string_view text_;
    const std::string& package_;
    size_t at_ = 0;
    std::vector<std::string> found_;
};

}  // namespace

std::vector<std::string> import_edges(std::string_view text, const std::string& package) {
    return Scanner(text, package).run();
}

}  // namespace tolcore::source_index
