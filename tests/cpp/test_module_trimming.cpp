// What the sandbox leaves out while a module body runs: the names that left-out statements bind
// (which keep their live values) and the statement the cut falls before.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "tolcore/objects/module/trimming.hpp"

namespace py = pybind11;
using namespace tolcore::objects;

namespace {

std::vector<py::object> statements(const std::string& source) {
    py::list body = py::module_::import("ast").attr("parse")(source).attr("body");
    std::vector<py::object> out;
    // Each element takes its own reference, so the statements stay alive after `body` is gone.
    for (py::handle statement : body) out.push_back(py::reinterpret_borrow<py::object>(statement));
    return out;
}

struct Case {
    const char* source;
    std::vector<std::string> names;
};

TEST(ModuleTrimming, LeftOutStatementsBindTheirModuleScopeNames) {
    // Names inside functions, classes, lambdas and comprehensions belong to other scopes, and
    // attribute or item targets bind no name. A bare `f: int` counts, `import os.path` gives `os`,
    // and `import *` gives nothing. A pattern's own name comes before those nested in it: `{'k':
    // q, **others}` gives `others`, then `q`.
    const Case cases[] = {
        {"x = y = 1\na, (b, *c) = 1, (2, 3)\nd += 1\ne: int = 1\nf: int\n",
         {"x", "y", "a", "b", "c", "d", "e", "f"}},
        {"with open(p) as fh, open(q) as (g, h):\n    for i in fh:\n        j = i\n",
         {"fh", "g", "h", "i", "j"}},
        {"def f(a=1):\n    inner = 1\nclass C:\n    attr = 1\nasync def g():\n    pass\n",
         {"f", "C", "g"}},
        {"import os.path, json as js\nfrom a.b import c, d as e\nfrom m import *\n",
         {"os", "js", "c", "e"}},
        {"try:\n    pass\nexcept E as err:\n    k = 1\nelse:\n    l = 1\nfinally:\n    m = 1\n",
         {"err", "k", "l", "m"}},
        {"match v:\n    case [p, *rest]:\n        pass\n    case {'k': q, **others}:\n        "
         "pass\n"
         "    case P(r) as whole:\n        pass\n",
         {"p", "rest", "others", "q", "whole", "r"}},
        {"while (n := next(it)):\n    lst = [w for w in n]\n    fn = lambda u: u\n",
         {"n", "lst", "fn"}},
        {"if __name__ == '__main__':\n    main = 1\n    del main\n    obj.attr = 1\n    d[k] = 1\n",
         {"main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The vectors are compared whole, so the order counts, and `main`, assigned and then
        // deleted, is expected once.
        EXPECT_EQ(names_bound_by(statements(c.source)), c.names);
    }
}

TEST(ModuleTrimming, TheCutFallsBeforeTheFirstStatementEndingAtOrAfterTheLine) {
    py::list body = py::module_::import("ast")
                        .attr("parse")(
                            "import time\n"         // 1
                            "\n"                    // 2
                            "value = compute(\n"    // 3
                            "    1,\n"              // 4
                            ")\n"                   // 5
                            "# comment\n"           // 6
                            "while True:\n"         // 7
                            "    time.sleep(1)\n")  // 8
                        .attr("body");
    const std::pair<long, size_t> cases[] = {
        {1, 0}, {2, 1}, {4, 1}, {5, 1}, {6, 2}, {8, 2}, {9, 3},
    };
    for (auto [line, cut] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(cut_position(body, line), cut);
    }
}

}  // namespace
