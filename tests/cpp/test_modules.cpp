#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/pyutil/modules.hpp"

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
