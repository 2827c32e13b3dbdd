// The C++ pieces of the code tools that Python never sees directly: the text helpers behind
// the scanners, the triple-quote tracker, the context-manager bridge of the quiet scopes, and
// the text of some statements of a module, and the decoding of a source file's bytes.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/code_tools/quiet_scopes.hpp"
#include "tolcore/code_tools/source_decoding.hpp"
#include "tolcore/code_tools/source_text.hpp"
#include "tolcore/code_tools/statement_text.hpp"
#include "tolcore/code_tools/text.hpp"

#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace tolcore::code_tools;

TEST(CodeToolsText, SplitsLinesWhereTheTokenizerDoes) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"a\r\nb\rc", {"a\r\n", "b\r", "c"}},
        {"\r\r\n\n", {"\r", "\r\n", "\n"}},
        {"x\x0cy\x0bz\n", {"x\x0cy\x0bz\n"}},
        {"u\xe2\x80\xa8v", {"u\xe2\x80\xa8v"}},  // U+2028 stays inside its line
    };
    for (const auto& c : cases) {
        auto got = text::split_lines(c.text);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
    }
}

// The text of a file's bytes is the interpreter's own decoding of them, line ends, declarations,
// byte-order marks and failures included.
TEST(CodeToolsText, DecodesSourceAsTheInterpreterDoes) {
    py::object interpreter = py::module_::import("importlib.util").attr("decode_source");
    auto outcome = [](auto&& decode) -> std::string {
        try {
            return "text " + py::repr(decode()).template cast<std::string>();
        } catch (py::error_already_set& e) {
            return "error " + py::str(e.type().attr("__name__")).template cast<std::string>();
        }
    };
    const std::vector<std::string> cases = {
        "",
        "x = 1\n",
        "a\r\nb\rc\n\r\r",
        "x = 1\r",  // a last carriage return is held back, and lost
        "\r",
        "s = '\xc3\xa9'\r\n",
        "\xef\xbb\xbfx = 1\n",
        "# -*- coding: latin-1 -*-\nx = '\xe9'\n",
        "\n# coding=cp1252\nx = '\x80'\n",
        "# coding: no-such-codec\n",
        "x = '\xe9'\n",
        "x = '\xed\xa0\x80'\n",  // an encoded surrogate
        std::string("x\0y\n", 4),
    };
    for (const auto& bytes : cases) {
        py::bytes data(bytes);
        EXPECT_EQ(outcome([&] { return py::object(decode_source(data)); }),
                  outcome([&] { return interpreter(data); }))
            << py::repr(data).cast<std::string>();
    }
}

TEST(CodeToolsText, WhitespaceAndCounting) {
    EXPECT_EQ(text::leading_space(" \t\x0c"
                                  "x"),
              3u);
    EXPECT_EQ(text::leading_space("\xe3\x80\x80"
                                  "a"),
              3u);                                   // U+3000 is whitespace
    EXPECT_EQ(text::leading_space("\xc3\xa9"), 0u);  // U+00E9 is not
    EXPECT_TRUE(text::is_blank(""));
    EXPECT_TRUE(text::is_blank(" \xc2\x85 "));
    EXPECT_EQ(text::count("\"\"\"\"\"\"\"", "\"\"\""), 2u);  // non-overlapping, like str.count
    EXPECT_EQ(text::count("a'b'c", '\''), 2u);
    EXPECT_EQ(text::without_line_end("ab\r\n"), "ab");
    for (std::string_view hay :
         {"", "'", "''", "'''", "''''", "a'''b'''c''", "x'''", "'''x", "''x'''", "q\"\"\"'''"})
        EXPECT_EQ(text::rfind(hay, "'''"), hay.rfind("'''")) << hay;
}

TEST(CodeToolsText, Utf8RoundTripKeepsLoneSurrogates) {
    py::object s = py::module_::import("builtins").attr("chr")(0xDC80);
    text::Utf8 utf8(s, "text");
    EXPECT_TRUE(text::to_str(utf8.view()).equal(s));
    try {
        text::Utf8(py::int_(1), "text");
        ADD_FAILURE() << "no error";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_TypeError));
    }
}

TEST(CodeToolsScan, TrackerStates) {
    TripleQuoteTracker t{"\"\"\""};
    t.feed("x = \"\"\"open\n");
    EXPECT_TRUE(t.in_string);
    t.feed("it's' closed\"\"\"\n");
    EXPECT_FALSE(t.in_string);
    t.feed("  \"\"\"doc\n");
    EXPECT_TRUE(t.in_leading_string);
    t.feed("x = '\n");
    EXPECT_TRUE(t.in_leading_string);
    t.feed("\"\"\"");
    EXPECT_FALSE(t.in_leading_string || t.in_string);
}

namespace {

// A context manager that records its calls; its __exit__ answers `answer`, which swallows the
// exception when true in Python's sense.
py::object recording_scope(py::list log, py::object answer) {
    py::dict ns;
    ns["__enter__"] = py::cpp_function([log](py::object) mutable { log.append("enter"); },
                                       py::is_method(py::none()));
    ns["__exit__"] = py::cpp_function(
        [log, answer](py::object, py::object type, py::object, py::object) mutable {
            log.append(type.is_none() ? "exit" : "exit with error");
            return answer;
        },
        py::is_method(py::none()));
    py::object cls = py::module_::import("builtins").attr("type")("Recorder", py::make_tuple(), ns);
    return cls();
}

}  // namespace

TEST(CodeToolsScopes, WithScopeFollowsTheContextManagerProtocol) {
    py::list log;
    py::object result =
        with_scope(recording_scope(log, py::bool_(false)), [] { return py::int_(7); });
    EXPECT_EQ(result.cast<int>(), 7);
    EXPECT_THROW(with_scope(recording_scope(log, py::list()),
                            []() -> py::object { throw py::value_error("body failed"); }),
                 py::error_already_set);
    // Any true answer swallows, not only True: a list has no __bool__ of its own.
    py::list true_answer;
    true_answer.append(1);
    EXPECT_TRUE(with_scope(recording_scope(log, true_answer), []() -> py::object {
                    throw py::value_error("swallowed");
                }).is_none());
    EXPECT_EQ(py::str(log).cast<std::string>(),
              "['enter', 'exit', 'enter', 'exit with error', 'enter', 'exit with error']");
}

TEST(CodeToolsScopes, UntracedRunRestoresTheTraceFunction) {
    auto sys = py::module_::import("sys");
    py::object tracer =
        py::cpp_function([](py::object, py::object, py::object) { return py::none(); });
    sys.attr("settrace")(tracer);
    py::object inside;
    EXPECT_THROW(run_quietly(true,
                             [&]() -> py::object {
                                 inside = sys.attr("gettrace")();
                                 throw py::key_error("body");
                             }),
                 py::key_error);
    EXPECT_TRUE(inside.is_none());
    EXPECT_TRUE(sys.attr("gettrace")().is(tracer));
    sys.attr("settrace")(py::none());
}

// The text of the statements that stay: left-out lines emptied, everything else in place; none
// where a line holds both.
TEST(CodeToolsStatements, TextKeepsTheLinesOfWhatStays) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<bool> keep;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing left out", "a = 1\nb = 2\n", {true, true}, "a = 1\nb = 2\n"},
        {"a compound statement and its comment",
         "a = 1\nif x:  # guard\n    run()\nelse:\n    stop()\n# after\nb = 2",
         {true, false, true},
         "a = 1\n\n\n\n\n# after\nb = 2"},
        {"decorators go with their definition",
         "@deco(\n  1)\ndef f():\n    pass\nb = 2\n",
         {false, true},
         "\n\n\n\nb = 2\n"},
        {"line ends of every kind",
         "a = 1\r\nb = (2,\r3)\r\nc = 4",
         {true, false, true},
         "a = 1\r\n\r\r\nc = 4"},
        {"everything left out", "'''doc'''\nimport os\n", {false, false}, "\n\n"},
        {"non-ASCII text", "s = 'é'\nt = 'ü'\n", {false, true}, "\nt = 'ü'\n"},
        {"two statements on one line", "a = 1; b = 2\n", {true, false}, std::nullopt},
        {"a multi-line statement ending on the next one's line",
         "a = (1,\n 2); b = 3\n",
         {false, true},
         std::nullopt},
        {"a line joined to the one before", "a = 1; \\\nb = 2\n", {true, false}, std::nullopt},
        {"a backslash after a left-out line",
         "a = 1; \\\nb = 2\nc = 3\n",
         {false, false, true},
         "\n\nc = 3\n"},
    };
    py::module_ ast = py::module_::import("ast");
    for (const auto& c : cases) {
        py::str text = text::to_str(c.text);
        py::object body = ast.attr("parse")(text).attr("body");
        py::object got = text_of_statements(text, body, c.keep);
        if (!c.expected) {
            EXPECT_TRUE(got.is_none()) << c.name;
            continue;
        }
        ASSERT_FALSE(got.is_none()) << c.name;
        EXPECT_EQ(got.cast<std::string>(), *c.expected) << c.name;
    }
}
