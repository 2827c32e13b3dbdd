#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/pyutil/modules.hpp"

#include <string>
#include <string_view>

namespace py = pybind11;
using namespace tolcore::pyutil;

namespace {

py::module_ fresh_root(const std::string& name) {
    py::module_ root = py::reinterpret_steal<py::module_>(PyModule_New(name.c_str()));
    set_module_identity(root, name, ModuleForm::package);
    py::module_::import("sys").attr("modules")[py::str(name)] = root;
    begin_package(root);
    return root;
}

int body_runs = 0;

}  // namespace

TEST(Submodules, AreCreatedOnceAndBoundToTheirParent) {
    py::module_ root = fresh_root("cpp_root");
    body_runs = 0;
    auto body = [](py::module_&) { ++body_runs; };
    py::module_ a = submodule("a", body, ModuleForm::package);
    py::module_ again = submodule("a", body, ModuleForm::package);
    EXPECT_TRUE(a.is(again));
    EXPECT_EQ(body_runs, 1);
    EXPECT_TRUE(py::object(root.attr("a")).is(a));
    EXPECT_EQ(package_name(), "cpp_root");
    rollback();
    EXPECT_FALSE(py::module_::import("sys").attr("modules").contains("cpp_root.a"));
    EXPECT_FALSE(py::module_::import("sys").attr("modules").contains("cpp_root"));
}

TEST(Submodules, RefuseAChildBeforeItsParent) {
    fresh_root("cpp_orphan");
    EXPECT_THROW(submodule("missing.child", [](py::module_&) {}), std::logic_error);
    EXPECT_FALSE(py::module_::import("sys").attr("modules").contains("cpp_orphan.missing.child"));
    rollback();
}

TEST(Submodules, RollbackLeavesForeignEntriesAlone) {
    fresh_root("cpp_foreign");
    submodule("x", [](py::module_&) {});
    py::object modules = py::module_::import("sys").attr("modules");
    py::module_ replacement = py::reinterpret_steal<py::module_>(PyModule_New("cpp_foreign.x"));
    modules["cpp_foreign.x"] = replacement;
    rollback();
    EXPECT_TRUE(py::object(modules["cpp_foreign.x"]).is(replacement));
    modules.attr("pop")("cpp_foreign.x");
}

namespace {

int makes = 0;

py::object make_counted(py::module_& m, std::string_view name) {
    ++makes;
    if (name == "broken") throw py::value_error("cannot make it");
    // A maker may make a sibling on the way and bind it itself.
    if (name == "pair") bind_made_attribute(m, "sibling", py::str("made with pair"));
    return py::str(std::string(name) + " " + std::to_string(makes));
}

py::list dir_of(py::module_& m) {
    return py::module_::import("builtins").attr("dir")(m);
}

bool listed(py::module_& m, const char* name) {
    return dir_of(m).contains(name);
}

}  // namespace

TEST(LazyAttributes, AreMadeOnceOnFirstReadAndListedUntilThen) {
    fresh_root("cpp_lazy");
    py::module_ m = submodule("lazy", [](py::module_& m) {
        lazy_attributes(m, {"first", "pair", "sibling", "broken"}, &make_counted);
        m.attr("plain") = 1;
    });
    makes = 0;
    EXPECT_TRUE(listed(m, "first") && listed(m, "pair") && listed(m, "plain"));
    EXPECT_EQ(makes, 0);
    EXPECT_EQ(py::cast<std::string>(m.attr("first")), "first 1");
    EXPECT_EQ(py::cast<std::string>(m.attr("first")), "first 1");
    EXPECT_EQ(makes, 1);
    // Bound in the module like any other name.
    EXPECT_TRUE(m.attr("__dict__").contains("first"));

    EXPECT_EQ(py::cast<std::string>(m.attr("pair")), "pair 2");
    EXPECT_EQ(py::cast<std::string>(m.attr("sibling")), "made with pair");
    EXPECT_EQ(makes, 2);
    rollback();
}

TEST(LazyAttributes, DeletedAfterMadeStayMissingAndFailuresAreRetried) {
    fresh_root("cpp_lazy_gone");
    py::module_ m = submodule("lazy", [](py::module_& m) {
        lazy_attributes(m, {"first", "pair", "sibling", "broken"}, &make_counted);
    });
    makes = 0;
    py::object(m.attr("first"));
    py::delattr(m, "first");
    EXPECT_FALSE(py::hasattr(m, "first"));
    EXPECT_FALSE(listed(m, "first"));
    try {
        py::object(m.attr("unknown"));
        FAIL() << "no AttributeError";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_AttributeError));
        EXPECT_EQ(std::string(py::str(e.value())),
                  "module 'cpp_lazy_gone.lazy' has no attribute 'unknown'");
    }
    // A maker that fails leaves the name to be made at the next read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            py::object(m.attr("broken"));
            FAIL() << "no ValueError";
        } catch (py::error_already_set& e) {
            EXPECT_TRUE(e.matches(PyExc_ValueError));
        }
    }
    EXPECT_EQ(makes, 3);
    EXPECT_TRUE(listed(m, "broken"));
    rollback();
}

namespace {

int value_makes = 0;
LazyValue kept_value;

py::object make_kept(py::module_&) {
    ++value_makes;
    return py::list();
}

int fills = 0;

void fill_from_table(py::module_& m) {
    ++fills;
    if (fills == 1) throw py::value_error("not yet");
    m.attr("copied") = py::str("from the table");
}

}  // namespace

TEST(LazyValues, ServeCppAndPythonTheOneValueMadeFirst) {
    fresh_root("cpp_value");
    py::module_ m = submodule("lazy", [](py::module_& m) {
        kept_value.declare(m, "kept", &make_kept);
        // A second declaration for the same module adds its own names.
        lazy_attributes(m, {"other"}, [](py::module_&, std::string_view) { return py::str("o"); });
    });
    value_makes = 0;
    EXPECT_TRUE(listed(m, "kept") && listed(m, "other"));
    py::handle made = kept_value.get();
    EXPECT_TRUE(py::object(m.attr("kept")).is(made));
    EXPECT_TRUE(kept_value.get().is(made));
    EXPECT_EQ(value_makes, 1);
    EXPECT_EQ(py::cast<std::string>(m.attr("other")), "o");
    rollback();

    // What the module binds under the name before the first read stays; C++ gets the value made.
    fresh_root("cpp_value_bound");
    py::module_ bound = submodule("lazy", [](py::module_& m) {
        kept_value.declare(m, "kept", &make_kept);
        m.attr("kept") = py::str("the module's own");
    });
    EXPECT_TRUE(py::isinstance<py::list>(kept_value.get()));
    EXPECT_EQ(py::cast<std::string>(bound.attr("kept")), "the module's own");
    EXPECT_EQ(value_makes, 2);
    rollback();
}

TEST(LazyContents, AreFilledOnTheFirstReadOfAnUnknownNameAndRetriedAfterAFailure) {
    fresh_root("cpp_contents");
    py::module_ m = submodule("lazy", [](py::module_& m) {
        lazy_contents(m, &fill_from_table);
        m.attr("plain") = 1;
    });
    fills = 0;
    py::object(m.attr("plain"));
    EXPECT_EQ(fills, 0);
    EXPECT_THROW(py::object(m.attr("copied")), py::error_already_set);
    EXPECT_EQ(py::cast<std::string>(m.attr("copied")), "from the table");
    EXPECT_TRUE(listed(m, "copied"));
    // Filled once: a name the filler did not bind is missing like any other.
    EXPECT_FALSE(py::hasattr(m, "unknown"));
    EXPECT_EQ(fills, 2);
    rollback();
}
