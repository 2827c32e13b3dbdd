// The import names that the cheap pass over a module's text finds.
#include <gtest/gtest.h>

#include "tolcore/source_index/import_edges.hpp"

using tolcore::source_index::import_edges;

TEST(ImportEdges, NamesEveryImportStatementAndNothingInsideLiteralsOrComments) {
    struct Case {
        const char* text;
        const char* package;
        std::vector<std::string> expected;
    } cases[] = {
        {"import a.b as x, c\n", "", {"a.b", "c"}},
        {"from a import b, c as d\n", "", {"a", "a.b", "a.c"}},
        {"from a import (b,\n    # note\n    c)\n", "", {"a", "a.b", "a.c"}},
        {"from a import *\n", "", {"a"}},
        {"import a \\\n    .b\n", "", {"a.b"}},
        {"x = 1; import a\nif x: import b\n", "", {"a", "b"}},
        {"def f():\n    import a\n", "", {"a"}},
        {"s = 'import a'\nt = \"\"\"\nimport b\n\"\"\"\n# import c\nu = rb'import d'\n", "", {}},
        {"s = '\\' import a'\nimport b\n", "", {"b"}},
        {"from . import a\nfrom .b import c\nfrom .. import d\n",
         "p.q",
         {"p.q", "p.q.a", "p.q.b", "p.q.b.c", "p", "p.d"}},
        {"from .import a\n", "p", {"p", "p.a"}},
        {"from ... import a\n", "p.q", {}},
        {"from . import a\n", "", {}},
        {"import a\nimport a\n", "", {"a"}},
        // A `from` that begins no import statement names nothing.
        {"def g():\n    yield from h\nraise E from e\n", "", {}},
        {"def g():\n    yield from h\nimport a\n", "", {"a"}},
        // The pass ends at the last `import`, whose statement is read to its end.
        {"import a\nx = '''\nimport b\n'''\nfrom c import (\n  d)\ny = 1\n", "", {"a", "c", "c.d"}},
        {"import a # import\nfrom b import c\n", "", {"a", "b", "b.c"}},
        {"reimport = 1\nimport_ = 2\nimport", "", {}},
        {"x.import_ = 1\nimporter = 2\n", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(import_edges(c.text, c.package), c.expected) << c.text;
}
