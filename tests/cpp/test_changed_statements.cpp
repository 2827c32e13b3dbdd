// Which top-level statements of a save's new text the old text does not hold as they are: the
// reader answers as comparing every statement's `ast.dump` with the old ones' would.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "tolcore/objects/module/sandbox_body_calls.hpp"

namespace py = pybind11;
using namespace tolcore::objects;

namespace {

// What comparing the dumps says of each statement of `now`.
std::vector<bool> by_dumps(py::handle before, py::handle now) {
    py::module_ ast = py::module_::import("ast");
    std::unordered_set<std::string> kept;
    py::list old_body = ast.attr("parse")(before).attr("body");
    py::list new_body = ast.attr("parse")(now).attr("body");
    for (py::handle statement : old_body)
        kept.insert(py::cast<std::string>(ast.attr("dump")(statement)));
    std::vector<bool> changed;
    for (py::handle statement : new_body)
        changed.push_back(!kept.count(py::cast<std::string>(ast.attr("dump")(statement))));
    return changed;
}

std::vector<bool> by_reader(py::handle before, py::handle now) {
    ChangedStatements statements(before, now);
    std::vector<bool> changed;
    for (py::handle statement : statements.statements())
        changed.push_back(statements.added_or_changed(statement));
    return changed;
}

struct Case {
    const char* before;
    const char* now;
};

TEST(ChangedStatements, AnswersAsTheStatementsDumps) {
    const Case cases[] = {
        // A function edited, the rest moved down a line.
        {"import random\nX = random.random()\n\ndef f():\n    return 1\n",
         "import random\nX = random.random()\n\n\ndef f():\n    return 2\n"},
        // The same tree in another layout, and a comment added in a body.
        {"x=1\ndef f( a ):\n    return a\n", "x = 1\ndef f(a):\n    # note\n    return a\n"},
        // Statements that share a line; one of them edited.
        {"a = 1; b = 2\nc = 3\n", "a = 1; b = 20\nc = 3\n"},
        {"a = 1; b = 2\n", "b = 2; a = 1\n"},
        // A decorator edited, added or taken off; the same text under another decorator.
        {"@d(1)\ndef f():\n    pass\n", "@d(2)\ndef f():\n    pass\n"},
        {"def f():\n    pass\n", "@d\ndef f():\n    pass\n"},
        {"@d\n@e\nclass C:\n    pass\n", "@e\n@d\nclass C:\n    pass\n"},
        {"@d\n\n# between\n@e\ndef f():\n    pass\n", "@d\n@e\ndef f():\n    pass\n"},
        // Two definitions of one name; one of them moved.
        {"def f():\n    return 1\ndef f():\n    return 2\n",
         "def f():\n    return 2\nx = 0\ndef f():\n    return 1\n"},
        // Text beyond ASCII before a statement on the same line.
        {"s = 'é'; t = 1\nu = 'ü'\n", "s = 'é'; t = 2\nu = 'ü'\n"},
        {"s = 'ééé'; t = 1\n", "s = 'e'; t = 1\n"},
        // Carriage returns: compared by their dumps alone.
        {"a = 1\r\nb = 2\r\n", "a = 1\r\nb = 3\r\n"},
        // A string that runs over lines, and a body's last line kept while the body grows.
        {"x = '''\na = 1\n'''\na = 1\n", "x = '''\na = 2\n'''\na = 1\n"},
        {"def f():\n    a = 1\n", "def f():\n    a = 1\n    b = 2\n"},
        {"if x:\n    pass\nelse:\n    y = 1\n", "if x:\n    pass\n"},
        {"", "a = 1\n"},
        {"a = 1\n", ""},
    };
    for (const Case& c : cases) {
        py::str before(c.before), now(c.now);
        EXPECT_EQ(by_reader(before, now), by_dumps(before, now)) << c.before << "\n--\n" << c.now;
    }
    // Bytes are read as the compiler reads them.
    py::bytes before("a = 1\nb = 2\n"), now("a = 1\nb = 3\n");
    EXPECT_EQ(by_reader(before, now), (std::vector<bool>{false, true}));
}

TEST(ChangedStatements, AnswersAsTheDumpsWhenEachSaveReadsTheTextTheSaveBeforeRead) {
    // Each text is the next save's old text, made anew (an equal text, another object).
    const char* saves[] = {
        "import random\nX = random.random()\n@d\ndef f():\n    return 1\ns = 'é'; t = 1\n",
        "import random\nX = random.random()\n@d\ndef f():\n    return 2\ns = 'é'; t = 1\n",
        "import random\nX = random.random()\n@d\ndef f():\n    return 2\ns = 'é'; t = 2\n"
        "class C:\n    pass\n",
        "import random\nX  =  random.random()\n@d\n\ndef f():\n  return 2\ns = 'é'; t = 2\n",
        "x = 1; y = 2\nif x:\n    y = 3\n",
        "x = 1; y = 2\nif x:\n    y = 3\nx = 1\n",
        "def f():\n    return 2\nX = random.random()\n",
        "import random\nX = random.random()\n@d\ndef f():\n    return 1\ns = 'é'; t = 1\n",
        "import random\nX = random.random()\n@e\ndef f():\n    return 1\ns = 'é'; t = 3\n",
    };
    for (size_t i = 1; i < std::size(saves); ++i) {
        py::str before(saves[i - 1]), now(saves[i]);
        EXPECT_EQ(by_reader(before, now), by_dumps(before, now)) << saves[i - 1] << "\n--\n"
                                                                 << saves[i];
    }
}

}  // namespace
