/*
 * Builds public views from C++ and checks what they show and what they refuse. The fixture sets up
 * a fresh package for each test and makes the public module in it before any view is asked for.
 * Fields travel to make_view as a dict, and a finished view can be a field of the next: the module
 * goes into the function, and the function into the update.
 */
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/modules.hpp"

namespace py = pybind11;
using namespace tolcore;

namespace {

class PublicViews : public ::testing::Test {
protected:
    void SetUp() override {
        // PyModule_New returns a new reference, so it is stolen; borrowing it would leak one
        // module per test.
        py::module_ root = py::reinterpret_steal<py::module_>(PyModule_New("cpp_views"));
        pyutil::set_module_identity(root, "cpp_views", pyutil::ModuleForm::package);
        py::module_::import("sys").attr("modules")["cpp_views"] = root;
        pyutil::begin_package(root);
        public_api::public_module();
    }
    void TearDown() override { pyutil::rollback(); }
};

// Unlike the dict for a Module view, this one has a `module` key and no `path`, which is why the
// refusal test can use it as a wrong set of fields.
py::dict object_fields(py::object value, py::object module, const char* name, const char* full) {
    py::dict f;
    f["py_obj"] = value;
    f["module"] = module;
    f["name"] = name;
    f["fullname"] = full;
    f["namespace"] = "";
    return f;
}

}  // namespace

TEST_F(PublicViews, EngineBuildsObjectAndActionViews) {
    py::dict mf;
    mf["py_obj"] = py::none();
    mf["name"] = "views";
    mf["fullname"] = "app.views";
    mf["namespace"] = "";
    mf["path"] = py::module_::import("pathlib").attr("Path")("app/views.py");
    py::object module = public_api::make_view("Module", mf);
    py::object function = public_api::make_view(
        "Function", object_fields(py::int_(1), module, "handler", "app.views.handler"));
    py::dict af;
    af["obj"] = function;
    py::object update = public_api::make_view("Update", af);
    // The text is made of the action's name, the kind of its object and that object's full name.
    EXPECT_EQ(py::str(update).cast<std::string>(), "Update Function: app.views.handler");
    EXPECT_TRUE(py::isinstance(update, public_api::view_class("Action")));
}

TEST_F(PublicViews, RefusesUnknownClassesAndFields) {
    try {
        public_api::view_class("Path");  // a name the module binds, not a view class
        FAIL() << "expected ValueError";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_ValueError));
    }
    py::dict bad = object_fields(py::none(), py::none(), "m", "m");
    try {
        public_api::make_view("Module", bad);  // the Module view takes no `module`
        FAIL() << "expected TypeError";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_TypeError));
    }
}
