// The text scans of the source model's line model.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/source_model/text.hpp"

using namespace tolcore::source_model;

namespace {

// Lines count from 1 and columns from 0. The FileLines temporary lives until the end of the full
// expression, which is enough because the result is a plain number.
std::optional<long> body_start(const std::string& text, long def_line = 1, size_t column = 0) {
    return find_body_start(*FileLines::from_text(text), def_line, column);
}

}  // namespace

TEST(SourceText, BodyStartOfHeaders) {
    struct Case {
        const char* text;
        long expected;
    } cases[] = {
        {"def f():\n    pass\n", 2},
        {"def f(): pass\n", 1},
        {"def f(a,\n      b):\n    pass\n", 3},
        {"def f(a, \\\n      b):\n    pass\n", 3},
        {"def f(): # note\n    pass\n", 2},
        {"def f(a,\n      b): return a\n", 1},
        {"def f(): \\\n    pass\n", 1},
        {"def f(x=lambda y: y[1:2], z=\"):(\") -> d[1:]:\n    pass\n", 2},
        {"def f() -> {'a':\n            1}:\n    pass\n", 3},
        {"def f(x='''a\n:b'''):\n    pass\n", 3},
        {"def f(x=(y:=1)):\n    pass\n", 2},
        {"class C(B, metaclass=M):\n    x = 1\n", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(body_start(c.text), c.expected) << c.text;
    EXPECT_EQ(body_start("x = 1\n    def g(): pass\n", 2, 4), 2);
    // A header that never closes and a line past the end both give no answer, rather than a guess.
    EXPECT_EQ(body_start("def f(\n"), std::nullopt);
    EXPECT_EQ(body_start("def f():\n", 5), std::nullopt);
}

TEST(SourceText, LogicalLineEnds) {
    auto lines = FileLines::from_text(
        "a = lambda x: x\n"
        "b = (lambda x:\n"
        "     x + 1)\n"
        "c = {\n"
        "    'k': lambda: 1,\n"
        "}\n"
        "d = (\"\"\"s\n"
        "\"\"\", lambda: 2)\n");
    EXPECT_EQ(logical_line_end(*lines, 1, 4), 1);
    EXPECT_EQ(logical_line_end(*lines, 2, 5), 3);
    EXPECT_EQ(logical_line_end(*lines, 5, 9), 5);
    EXPECT_EQ(logical_line_end(*lines, 8, 5), 8);
}

TEST(SourceText, WhitespaceAndIndentation) {
    EXPECT_EQ(rstrip("x \t\n\n"), "x");
    EXPECT_EQ(rstrip("x\u3000\u00a0"), "x");
    EXPECT_EQ(strip("  \u2028 y \n"), "y");
    EXPECT_EQ(rstrip(""), "");
    // The first line with text decides, not the shallowest: 4 spaces from "    code", although "
    // more" has 2.
    EXPECT_EQ(leading_indent("\n\n    code\n  more"), "    ");
    EXPECT_EQ(leading_indent(""), "");
    EXPECT_EQ(leading_indent("  \n\t\n"), "");
    EXPECT_EQ(leading_indent("\tx"), "\t");
}

TEST(SourceText, DottedNames) {
    EXPECT_EQ(split_dotted("a.b.c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split_dotted("a"), (std::vector<std::string>{"a"}));
    // There is one piece more than there are dots, so even an empty name gives a piece.
    EXPECT_EQ(split_dotted(""), (std::vector<std::string>{""}));
    EXPECT_EQ(split_dotted(".y"), (std::vector<std::string>{"", "y"}));
}

TEST(SourceText, FileLinesKeepLineEndsAndCountCodePoints) {
    auto lines = FileLines::from_text("é = 1\nx\x0cy\nlast");
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ(lines->line(0), "é = 1\n");
    // The line is 7 bytes long in UTF-8 but has 6 code points, as é takes two bytes.
    EXPECT_EQ(lines->code_points(0), 6u);
    // A form feed does not end a line here, unlike in Python's str.splitlines.
    EXPECT_EQ(lines->line(1), "x\x0cy\n");
    // Bounds outside the text are cut to it: 9 stops after the last line, and -3 up to 0 leaves
    // nothing.
    EXPECT_EQ(lines->join(1, 9), "x\x0cy\nlast");
    EXPECT_EQ(lines->join(-3, 0), "");
    EXPECT_EQ(FileLines::from_text("")->size(), 0u);
    EXPECT_EQ(FileLines::from_text("a\n")->size(), 1u);
}
