// The value kinds where C++ sees more than Python: a kind derived from the high-priority base
// (as the framework integrations derive theirs), the module updates that a changed export list
// asks for, and the identity index that answers the alias searches.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <filesystem>
#include <fstream>

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/update_module.hpp"
#include "tolcore/objects/package.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/objects/values/high_priority.hpp"
#include "tolcore/objects/values/module_names.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/objects/values/variable.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/logger.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace tolcore;
using namespace tolcore::objects;

namespace {

// A kind of an integration: dicts under names starting with "frame", and module objects too.
class Frame : public HighPriorityObject {
public:
    using HighPriorityObject::HighPriorityObject;
};

// The static makes one Kind for the whole process, so tests can compare its address. A match needs
// both the name and the value: `frame_a = {'x': 1}` matches, while `plain` with an equal dict does
// not.
Kind& frame_kind() {
    static Kind& k =
        declare_kind<Frame>(high_priority_object_kind(), "Frame",
                            {.matches = [](Kind&, py::handle key, py::handle value, Container*) {
                                // rfind from position 0 can only find the text at the very start,
                                // which makes it a prefix test.
                                return key_text(key).rfind("frame", 0) == 0 &&
                                       (PyDict_Check(value.ptr()) || PyModule_Check(value.ptr()));
                            }});
    return k;
}

// Binds the class on the first call and hands out the same one afterwards. The raw pointer keeps
// its own reference for good: a static py::object would drop it at program exit, when the
// interpreter may already be gone. The module definition is never freed either, since CPython
// keeps a pointer to it.
py::object frame_class() {
    static PyObject* cls = nullptr;
    if (!cls) {
        auto scope = new py::module_(py::module_::create_extension_module(
            "values_test_kinds", nullptr,
            new PyModuleDef{PyModuleDef_HEAD_INIT, "values_test_kinds", nullptr, -1, nullptr,
                            nullptr, nullptr, nullptr, nullptr}));
        values_module();  // its base's module first
        cls = bind_kind<Frame, HighPriorityObject>(*scope, frame_kind()).inc_ref().ptr();
    }
    return py::reinterpret_borrow<py::object>(cls);
}

std::vector<std::string> described(const Actions& actions) {
    std::vector<std::string> out;
    for (auto& a : actions) out.push_back(a->describe());
    return out;
}

// The package and the bound classes are shared by the whole suite, while the folder, source index
// and engine are made anew for each test.
class ValueKinds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        py::object modules = py::module_::import("sys").attr("modules");
        // The package may be begun only once under this name, so a second run of the suite in the
        // same process finds the entry and goes on with it.
        if (!modules.contains("cpp_objects")) {
            py::module_ root = py::reinterpret_steal<py::module_>(PyModule_New("cpp_objects"));
            pyutil::set_module_identity(root, "cpp_objects", pyutil::ModuleForm::package);
            modules["cpp_objects"] = root;
            pyutil::begin_package(root);
            utils::logger_module();
        }
        objects_package();
        // Two parents up from this source, then down again: tests/cpp/test_values_kinds.cpp leads
        // to tests/fixtures/objects. SetUp imports its `symbols` helpers from there, so the path
        // must be in place first.
        fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "objects";
        py::module_::import("sys").attr("path").attr("insert")(0, fixtures.string());
    }

    void SetUp() override {
        // The process id and the test's name keep runs that happen side by side out of each
        // other's files.
        dir = fs::temp_directory_path() /
              ("values_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        helpers = py::module_::import("symbols");
        index = helpers.attr("SourceIndex")();
        py::list plugins;
        plugins.append(frame_class());
        engine = helpers.attr("Engine")(
            py::arg("source_index") = index, py::arg("plugin_kinds") = plugins,
            py::arg("registry_class") = type_registry_module().attr("ObjectTypeRegistry"),
            py::arg("root") = dir.string(),
            py::arg("module_registry_class") = module_model_module().attr("ModuleRegistry"));
        // As an attribute of builtins the engine can be reached from any module without an import.
        // It holds for one test only, as TearDown takes it out again.
        py::module_::import("builtins").attr("__zt_core__") = engine;
    }

    void TearDown() override {
        py::object builtins = py::module_::import("builtins");
        // SetUp may have thrown before it set the attribute. Deleting a missing one would throw as
        // well, and the folder would then be left behind.
        if (py::hasattr(builtins, "__zt_core__")) py::delattr(builtins, "__zt_core__");
        fs::remove_all(dir);
    }

    // Writes `text` as a module file, loads it and returns its processed tree. A second call with
    // the same name overwrites the file, but the tree from the first call keeps its own module
    // object, which is how a test gets an old and a new state to compare.
    std::shared_ptr<Module> tree(const std::string& name, const std::string& text) {
        fs::path path = dir / (name + ".py");
        // The stream is a temporary, so it is closed and the text is on disk before the load on
        // the next line.
        std::ofstream(path) << text;
        py::object live = helpers.attr("load")(path.string(), name);
        auto node = make_module(live, py::str(name), py::str(path.string()));
        // The symbol table must be attached before process, which builds the children.
        node->set_symbol(helpers.attr("table_of")(path.string(), name));
        node->process();
        return node;
    }

    fs::path dir;
    py::module_ helpers;
    py::object index, engine;
};

}  // namespace

TEST_F(ValueKinds, AKindOfTheHighPriorityBaseWinsOverTheGeneralKindsButNotOverImports) {
    auto node = tree("frames", "import os\nframe_a = {'x': 1}\nplain = {'x': 1}\nframe_os = os\n");
    // frame_os starts with "frame" and holds a module, so Frame's own test would accept it; that
    // it comes out as Import shows that imports are decided first. Frame also lists no items,
    // whereas the Dictionary does.
    EXPECT_EQ(node->dump(),
              (std::vector<std::string>{
                  "frames.os: Import", "frames.frame_a: Frame", "frames.plain: Dictionary",
                  "frames.plain.\"x\": DictionaryItem", "frames.frame_os: Import"}));
    // The base itself is declared abstract: a namespace holding it registers the derived kind.
    auto& registry = engine.attr("type_registry").cast<ObjectTypeRegistry&>();
    size_t before = registry.kinds().size();
    py::dict names;
    names["HighPriorityObject"] = values_module().attr("HighPriorityObject");
    names["Frame"] = frame_class();
    registry.register_namespace(names);
    // Two classes are offered and the count rises by one: the abstract base is passed over.
    ASSERT_EQ(registry.types.size(), before + 1);
    EXPECT_EQ(registry.types.back(), &frame_kind());
}

TEST_F(ValueKinds, AChangedExportListAsksForTheUpdatesOfTheImportingModules) {
    auto live = tree("shop", "__all__ = ['a']\n");
    // Rewrites shop.py, while `live` still holds the list with only 'a' in it.
    auto fresh = tree("shop", "__all__ = ['a', 'b']\n");
    // Two modules loaded from files that star-import shop.
    py::list importers;
    // Each importer must be a loaded module in the engine's registry and also a symbol that the
    // index returns; the shared path ties the two together.
    for (const char* name : {"billing", "orders"}) {
        auto importer = tree(name, "");
        engine.attr("module_registry").attr("add")(out(importer));
        importers.append(helpers.attr("Symbol")(name, name, "Module", false, importer->path));
    }
    index.attr("importers") = importers;
    engine.attr("source_index") = index;
    Actions actions = live->compare(fresh);
    // The update of the list itself comes first, then one per importer in the order the index gave
    // them.
    EXPECT_EQ(described(actions),
              (std::vector<std::string>{"Update All: shop.__all__", "Update Module: billing",
                                        "Update Module: orders"}));
    // The same list again: no action, and no importer is asked about.
    EXPECT_TRUE(live->compare(tree("shop", "__all__ = ['a']\n")).empty());
}

TEST_F(ValueKinds, TheAliasSearchFindsTheFirstChildHoldingAValue) {
    auto node = tree("alias", "A = [1]\nB = [2]\n");
    // The two lists are separate objects, so each can be told apart by identity.
    py::object a = node->py_obj.attr("A"), b = node->py_obj.attr("B");
    EXPECT_EQ(node->find_by_py_obj(a)->name, "A");
    EXPECT_EQ(node->find_by_py_obj(b)->name, "B");
    // The child of A filed again, holding B's value: A's old value is no longer found, and the
    // first child in filing order that holds B's value is now A.
    node->add_child(variable_kind().create_for({node, b, py::str("A"), node, py::none()}));
    EXPECT_EQ(node->find_by_py_obj(a), nullptr);
    // A has kept its place ahead of B. Had filing it again moved it to the end, B would be the
    // answer.
    EXPECT_EQ(node->find_by_py_obj(b)->name, "A");
    // The module's own value leads to the node the search started from, not to a child.
    EXPECT_EQ(node->find_by_py_obj(node->py_obj).get(), node.get());
}
