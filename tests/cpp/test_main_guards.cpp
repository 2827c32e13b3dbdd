// The main tests of a module's body: which statements hold one (the sandbox leaves those out of
// the main file), and the stand-in that the main module's compiled tests compare with.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>

#include "tolcore/objects/module/main_guards.hpp"

namespace py = pybind11;
using namespace tolcore::objects;

namespace {

py::object parse(const std::string& source) {
    return py::module_::import("ast").attr("parse")(source);
}

struct Case {
    const char* statement;
    bool holds;
};

TEST(MainGuards, AStatementHoldsAMainTestWhereverItAsksForMainInTheModuleScope) {
    // The test is `==` with the name and the text on either side, or `in` over a literal tuple,
    // list or set that has the text among its items. It may sit inside a boolean or conditional
    // expression, a nested block or a comprehension; the body of a function, class or lambda does
    // not count.
    const Case cases[] = {
        {"if __name__ == '__main__':\n    main()\n", true},
        {"if '__main__' == __name__:\n    main()\n", true},
        {"if __name__ == '__main__' and ok:\n    main()\n", true},
        {"if ok or not ('__main__' == __name__):\n    pass\n", true},
        {"if __name__ in ('__main__', 'app'):\n    main()\n", true},
        {"if __name__ in ['__main__']:\n    main()\n", true},
        {"if __name__ in {'__main__'}:\n    main()\n", true},
        {"main() if __name__ == '__main__' else None\n", true},
        {"try:\n    if __name__ == '__main__':\n        main()\nexcept KeyboardInterrupt:\n"
         "    pass\n",
         true},
        {"runs = [1 for _ in 'x' if __name__ == '__main__']\n", true},
        // Not asking whether the module runs as the program, or asking it in another scope.
        {"if __name__ != '__main__':\n    pass\n", false},
        {"if __name__ is '__main__':\n    pass\n", false},
        {"if __name__ == 'app':\n    pass\n", false},
        {"if name == '__main__':\n    pass\n", false},
        {"if '__main__' in __name__:\n    pass\n", false},
        {"if __name__ in names:\n    pass\n", false},
        {"if a == __name__ == '__main__':\n    pass\n", false},
        {"def main():\n    if __name__ == '__main__':\n        pass\n", false},
        {"class C:\n    here = __name__ == '__main__'\n", false},
        {"check = lambda: __name__ == '__main__'\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // Only the first statement is asked, so each text must hold exactly one.
        py::list body = parse(c.statement).attr("body");
        EXPECT_EQ(holds_main_test(body[0]), c.holds);
    }
}

// Runs the module text compiled with `stand_in` in its main tests, under the name `name`; the
// module's `result` afterwards.
py::object run_marked(const std::string& source, py::handle stand_in, const char* name) {
    py::object tree = parse(source);
    EXPECT_TRUE(mark_main_tests(tree));
    py::object builtins = py::module_::import("builtins");
    py::object code = builtins.attr("compile")(tree, "<test>", "exec");
    code = with_stand_in(code, stand_in);
    py::dict globals;
    globals["__name__"] = name;
    builtins.attr("exec")(code, globals);
    return globals["result"];
}

TEST(MainGuards, EveryFormOfTheTestComparesWithTheStandIn) {
    // A str "__main__" that records what it is compared with and answers as the plain text.
    py::list seen;
    py::object str = py::module_::import("builtins").attr("str");
    py::dict ns;
    // `is_method` makes the function bind like a method, so the instance arrives as `self`;
    // without it a native function stored in a class would get `other` alone.
    ns["__eq__"] = py::cpp_function(
        [seen](py::handle self, py::handle other) mutable {
            seen.append(other);
            // Calls the comparison of `str` directly, because an ordinary `self == other` would
            // enter this same `__eq__` again without end. The slot returns a new reference, hence
            // the steal.
            return py::reinterpret_steal<py::object>(
                PyUnicode_Type.tp_richcompare(self.ptr(), other.ptr(), Py_EQ));
        },
        py::is_method(py::none()));
    ns["__hash__"] = str.attr("__hash__");
    py::object stand_in_class =
        py::module_::import("builtins").attr("type")("StandIn", py::make_tuple(str), ns);
    py::object stand_in = stand_in_class("__main__");
    const char* sources[] = {
        "result = __name__ == '__main__'\n",
        "result = '__main__' == __name__\n",
        "result = __name__ in ('__main__', 'x')\n",
        "result = __name__ in ['__main__']\n",
        "result = __name__ in {'__main__', 'x'}\n",
        "result = [__name__ == '__main__' for _ in 'x'][0]\n",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        seen.attr("clear")();
        EXPECT_TRUE(run_marked(source, stand_in, "__main__").cast<bool>());
        EXPECT_EQ(py::len(seen), 1u);
        EXPECT_FALSE(run_marked(source, stand_in, "app").cast<bool>());
    }
}

TEST(MainGuards, OtherTextsAndATreeHoldingTheMarkerAreLeftAlone) {
    py::object tree = parse("x = '__main__'\nif __name__ == '__main__':\n    y = 1\n");
    ASSERT_TRUE(mark_main_tests(tree));
    py::list body = tree.attr("body");
    // A `__main__` outside a main test keeps its text, even in a tree that was marked.
    EXPECT_EQ(body[0].attr("value").attr("value").cast<std::string>(), "__main__");
    EXPECT_FALSE(mark_main_tests(parse("x = 1\n")));
    // Refused although it has a main test, because the marker text is there already. The doubled
    // backslashes leave the escape to Python's parser; a real NUL here would end the C string
    // early.
    EXPECT_FALSE(
        mark_main_tests(parse("x = '\\0tolvane main test\\0'\n"
                              "if __name__ == '__main__':\n    pass\n")));
}

}  // namespace
