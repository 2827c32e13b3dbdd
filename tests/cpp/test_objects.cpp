// The object tree with the least kinds its tests need: plain values, classes, dictionaries and
// sequences, over real modules loaded from temporary files. The kinds are declared the way every
// kind is (kind.hpp) and reach the registry the way plug-in kinds do, through the integrations
// manager of the engine.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <fstream>

#include "tolcore/core/errors.hpp"
#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/foreigner.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/base/services.hpp"
#include "tolcore/objects/module/module.hpp"
#include "tolcore/objects/module/update_module.hpp"
#include "tolcore/objects/package.hpp"
#include "tolcore/objects/type_registry/registry.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/recursion.hpp"
#include "tolcore/utils/logger.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace tolcore;
using namespace tolcore::objects;

namespace {

// ---- test kinds

class Value : public Object {
public:
    using Object::Object;
};

// A kind-specific action of values: an update that applies when the new value is a tuple.
using ValueMove = Nested<ObjectUpdate, struct ValueMoveTag>;

bool moved_to_a_tuple(const ActionKind&, const NodePtr&, const NodePtr& new_obj) {
    return PyTuple_Check(new_obj->py_obj.ptr()) != 0;
}

// Records the containers whose own processing step ran.
std::vector<std::string> processed_classes;

class Klass : public SymbolicContainer {
public:
    using SymbolicContainer::SymbolicContainer;
    bool should_ignore(py::handle key, py::handle) const override {
        std::string name = py::str(key);
        return name != "__all__" && is_foreign_name(name);
    }
    void process() override {
        processed_classes.push_back(fullname());
        SymbolicContainer::process();
    }
};

// Slots are the dictionary's entries under the children's keys.
class Dict : public Container {
public:
    using Container::Container;
    NamespaceItems namespace_items() override {
        NamespaceItems items;
        for (auto item : py::reinterpret_borrow<py::dict>(py_obj))
            items.emplace_back(py::str(item.first),
                               py::reinterpret_borrow<py::object>(item.second));
        return items;
    }
    void set_child_value(Object& child) override {
        child.reclass_instance(*this);
        py_obj[child.key] = child.py_obj;
    }
    void remove_child_value(Object& child) override { py_obj.attr("__delitem__")(child.key); }
    py::object bound_child_value(const Object& child) const override {
        auto d = py::reinterpret_borrow<py::dict>(py_obj);
        return d.contains(child.key) ? py::object(d[child.key]) : py::object();
    }
    void restore_child_value(const Object& child, py::handle value) override {
        py_obj[child.key] = value;
    }
};

// Slots are the list's positions; the position just past the end is an empty slot.
class Seq : public Container {
public:
    using Container::Container;
    NamespaceItems namespace_items() override {
        NamespaceItems items;
        auto list = py::reinterpret_borrow<py::list>(py_obj);
        for (size_t i = 0; i < list.size(); ++i) items.emplace_back(py::int_(i), list[i]);
        return items;
    }
    void set_child_value(Object& child) override {
        child.reclass_instance(*this);
        if (position(child) == size())
            py_obj.attr("append")(child.py_obj);
        else
            py_obj[child.key] = child.py_obj;
    }
    void remove_child_value(Object& child) override { py_obj.attr("__delitem__")(child.key); }
    py::object bound_child_value(const Object& child) const override {
        return position(child) < size() ? py::object(py_obj[child.key]) : py::object();
    }
    void restore_child_value(const Object& child, py::handle value) override {
        py_obj[child.key] = value;
    }

private:
    size_t position(const Object& child) const { return child.key.cast<size_t>(); }
    size_t size() const { return py::len(py_obj); }
};

class Tie : public Object {
public:
    using Object::Object;
};

// An action of the module updates' priority.
class OtherModule : public Action {
public:
    using Action::Action;
    void execute(py::list actions) override { record(actions); }
};

const ActionKind& other_module_kind() {
    static ActionKind& k = []() -> ActionKind& {
        ActionKind& a = derive_action(action_kind(), {.name = "UpdateModule", .priority = 50});
        a.make = &make_action_as<OtherModule>;
        return a;
    }();
    return k;
}

ActionPtr other_module(NodePtr obj) {
    return other_module_kind().create(std::move(obj));
}

bool is_class(py::handle value) {
    return PyType_Check(value.ptr());
}

template <typename Node>
Kind& make_kind(Kind& base, const char* name, std::vector<Kind*> (*places)(Kind&),
                bool (*matches)(Kind&, py::handle, py::handle, Container*), long weight) {
    return declare_kind<Node>(base, name,
                              {.weight = weight, .matches = matches, .container_class = places});
}

Kind& klass_kind();

Kind& value_kind() {
    static Kind& k = []() -> Kind& {
        Kind& v = make_kind<Value>(
            object_kind(), "Value",
            [](Kind&) -> std::vector<Kind*> {
                return {&module_kind(), &klass_kind()};
            },
            [](Kind&, py::handle, py::handle v, Container*) {
                return !is_class(v) && !PyDict_Check(v.ptr());
            },
            1);
        declare_action<ValueMove>(
            v, "Move",
            {.name = "Move", .applies_to = &moved_to_a_tuple, .base = &v.action("Update")});
        return v;
    }();
    return k;
}

Kind& klass_kind() {
    static Kind& k = make_kind<Klass>(
        symbolic_container_kind(), "Class",
        [](Kind&) -> std::vector<Kind*> {
            return {&module_kind(), &klass_kind()};
        },
        [](Kind&, py::handle, py::handle v, Container*) { return is_class(v); }, 50);
    return k;
}

Kind& dict_kind() {
    static Kind& k = make_kind<Dict>(
        container_kind(), "Dictionary", &in_containers,
        [](Kind&, py::handle, py::handle v, Container*) { return PyDict_Check(v.ptr()) != 0; }, 50);
    return k;
}

// Not registered: its containers are made directly.
Kind& seq_kind() {
    static Kind& k = declare_kind<Seq>(container_kind(), "Sequence");
    return k;
}

bool tie_matches(Kind&, py::handle key, py::handle, Container*) {
    return py::str(key).cast<std::string>().rfind("tie", 0) == 0;
}

Kind& tie_first_kind() {
    static Kind& k = make_kind<Tie>(object_kind(), "TieFirst", &in_containers, &tie_matches, 5);
    return k;
}

Kind& tie_second_kind() {
    static Kind& k = make_kind<Tie>(object_kind(), "TieSecond", &in_containers, &tie_matches, 5);
    return k;
}

// Python classes for the test kinds, made once per process.
py::list test_kind_classes(bool with_ties) {
    static py::module_* scope = nullptr;
    if (!scope) {
        scope = new py::module_(py::module_::create_extension_module(
            "objects_test_kinds", nullptr,
            new PyModuleDef{PyModuleDef_HEAD_INIT, "objects_test_kinds", nullptr, -1, nullptr,
                            nullptr, nullptr, nullptr, nullptr}));
        bind_kind<Value, Object>(*scope, value_kind());
        bind_action<ValueMove, ObjectUpdate>(value_kind(), "Move", ActionFields::new_obj);
        klass_kind().py_class =
            py::class_<Klass, SymbolicContainer, std::shared_ptr<Klass>>(*scope, "Klass").inc_ref();
        dict_kind().py_class =
            py::class_<Dict, Container, std::shared_ptr<Dict>>(*scope, "Dict").inc_ref();
        py::class_<Tie, Object, std::shared_ptr<Tie>> tie(*scope, "Tie");
        tie_first_kind().py_class = tie.inc_ref();
        // A second Python class for the second tie kind.
        py::object second = py::module_::import("builtins")
                                .attr("type")("TieSecond", py::make_tuple(tie), py::dict());
        tie_second_kind().py_class = second.inc_ref();
    }
    py::list kinds;
    for (Kind* k : {&value_kind(), &klass_kind(), &dict_kind()}) kinds.append(k->py_class);
    if (with_ties) {
        kinds.append(tie_first_kind().py_class);
        kinds.append(tie_second_kind().py_class);
    }
    return kinds;
}

// The engine's registry with the object tree's own kinds only (the foreign names and the module
// kind), then the test kinds: the kinds of the other objects/ modules stay out of these trees.
py::object registry_of_tree_kinds(py::object core) {
    auto* registry = new ObjectTypeRegistry(core);
    std::vector<Kind*> kept;
    for (Kind* k : registry->kinds())
        if (k == &foreigner_kind() || k == &module_kind()) kept.push_back(k);
    for (py::handle cls : core.attr("integrations").attr("equality_comparers")())
        kept.push_back(&kind_for_class(cls));
    registry->types = kept;
    registry->index_by_container();
    return py::cast(registry, py::return_value_policy::take_ownership);
}

fs::path fixtures() {
    return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "objects";
}

class ObjectTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        py::module_ root = py::reinterpret_steal<py::module_>(PyModule_New("cpp_objects"));
        pyutil::set_module_identity(root, "cpp_objects", pyutil::ModuleForm::package);
        py::module_::import("sys").attr("modules")["cpp_objects"] = root;
        pyutil::begin_package(root);
        // The logger is made before the first record: its levels come with its module.
        utils::logger_module();
        objects_package();
        py::module_::import("sys").attr("path").attr("insert")(0, fixtures().string());
    }

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("objects_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        helpers = py::module_::import("symbols");
        index = helpers.attr("SourceIndex")();
        engine = helpers.attr("Engine")(
            py::arg("source_index") = index, py::arg("plugin_kinds") = test_kind_classes(with_ties),
            py::arg("registry_class") = py::cpp_function(&registry_of_tree_kinds),
            py::arg("root") = dir.string(),
            py::arg("module_registry_class") = module_model_module().attr("ModuleRegistry"));
        py::module_::import("builtins").attr("__zt_core__") = engine;
    }

    void TearDown() override {
        py::object builtins = py::module_::import("builtins");
        if (py::hasattr(builtins, "__zt_core__")) py::delattr(builtins, "__zt_core__");
        fs::remove_all(dir);
    }

    fs::path write(const std::string& name, const std::string& text) {
        fs::path path = dir / name;
        std::ofstream(path) << text;
        return path;
    }

    // The live module of the file and its processed tree.
    std::shared_ptr<Module> tree(const fs::path& path, const std::string& name,
                                 py::object* module = nullptr) {
        py::object live = helpers.attr("load")(path.string(), name);
        if (module) *module = live;
        auto node = make_module(live, py::str(name), py::str(path.string()));
        node->set_symbol(helpers.attr("table_of")(path.string(), name));
        node->process();
        return node;
    }

    bool with_ties = false;
    fs::path dir;
    py::module_ helpers;
    py::object index, engine;
};

std::vector<std::string> described(const Actions& actions) {
    std::vector<std::string> out;
    for (auto& a : actions) out.push_back(a->describe());
    return out;
}

std::vector<std::string> names(const Container& c) {
    std::vector<std::string> out;
    for (auto& [name, node] : c.children) out.push_back(name);
    return out;
}

const char* APP = R"(from os.path import join
LIMIT = 3

class Config:
    from os import sep
    def load(self):
        pass
    class Inner:
        LIMIT = 4
        def deep(self):
            pass
    class Other:
        pass

def helper():
    pass
)";

}  // namespace

TEST_F(ObjectTree, RegistryIndexesKindsByContainerKind) {
    auto& registry = engine.attr("type_registry").cast<ObjectTypeRegistry&>();
    auto entry = [&](Kind& k) {
        std::vector<std::string> out;
        for (Kind* c : registry.for_container(k)) out.push_back(c->type_name);
        return out;
    };
    EXPECT_EQ(entry(module_kind()),
              (std::vector<std::string>{"Foreigner", "Value", "Class", "Dictionary"}));
    EXPECT_EQ(entry(klass_kind()), (std::vector<std::string>{"Value", "Class", "Dictionary"}));
    EXPECT_EQ(entry(dict_kind()), (std::vector<std::string>{"Dictionary"}));
    EXPECT_TRUE(entry(value_kind()).empty());
}

TEST_F(ObjectTree, ModuleIsMirroredWithClassesAndMethods) {
    auto app = tree(write("app.py", APP), "app");
    EXPECT_EQ(names(*app), (std::vector<std::string>{"join", "LIMIT", "Config", "helper"}));
    EXPECT_EQ(app->dump(), (std::vector<std::string>{
                               "app.join: Foreigner", "app.LIMIT: Value", "app.Config: Class",
                               "app.Config.load: Value", "app.Config.Inner: Class",
                               "app.Config.Inner.LIMIT: Value", "app.Config.Inner.deep: Value",
                               "app.Config.Other: Class", "app.helper: Value"}));
    std::vector<std::string> flat;
    for (auto& [full, node] : app->flatten()) flat.push_back(full);
    EXPECT_EQ(flat.front(), "app.join");
    EXPECT_EQ(flat.size(), 9u);

    NodePtr load = app->get("Config.load");
    ASSERT_TRUE(load);
    EXPECT_EQ(load->type_name(), "Value");
    EXPECT_EQ(load->relative_name(), "Config.load");
    EXPECT_FALSE(app->get("helper.x"));

    auto config = as_container(app->get("Config"));
    auto inner = as_container(app->get("Config.Inner"));
    // The class body binds `sep` by an import: it is foreign in the class and not mirrored.
    auto& klass = static_cast<Klass&>(*config);
    EXPECT_TRUE(klass.is_foreign_name("sep"));
    EXPECT_TRUE(klass.is_foreign_name("__module__"));
    EXPECT_FALSE(klass.is_foreign_name("load"));
    EXPECT_FALSE(config->children.contains("sep"));
    EXPECT_EQ(inner->child_path("x"), "Config.Inner.x");
    EXPECT_EQ(config->child_path("x"), "Config.x");

    // Scope chain: the inner class hides the module's LIMIT; helper is found two levels out.
    EXPECT_EQ(inner->lookup("LIMIT")->fullname(), "app.Config.Inner.LIMIT");
    EXPECT_EQ(as_container(app->get("Config.Inner"))->lookup("helper")->fullname(), "app.helper");
    EXPECT_EQ(as_container(app->get("Config.Other"))->lookup("LIMIT")->fullname(), "app.LIMIT");

    // Identity search climbs outward but never descends below direct children.
    py::object deep = app->get("Config.Inner.deep")->py_obj;
    EXPECT_FALSE(app->find_by_py_obj(deep));
    EXPECT_EQ(inner->find_by_py_obj(deep)->name, "deep");
    EXPECT_EQ(inner->find_by_py_obj(app->get("helper")->py_obj)->name, "helper");
}

TEST_F(ObjectTree, SearchByValuePrefersDirectChildren) {
    py::object module;
    auto app = tree(write("val.py", "class A:\n    x = None\nx = None\n"), "val", &module);
    NodePtr found = app->find_by_value(py::str("k"), py::none());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fullname(), "val.x");
}

TEST_F(ObjectTree, NamespacesThatReachThemselvesAreMirroredOnce) {
    py::object module;
    fs::path path = write("loops.py", "a = {}\nb = {'a': a}\na['b'] = b\na['self'] = a\n");
    auto loops = tree(path, "loops", &module);
    // An entry whose value a container on the path mirrors already is kept but not entered.
    EXPECT_EQ(loops->dump(),
              (std::vector<std::string>{"loops.a: Dictionary", "loops.a.b: Dictionary",
                                        "loops.a.b.a: Dictionary", "loops.b: Dictionary",
                                        "loops.b.a: Dictionary", "loops.b.a.b: Dictionary"}));
    // A dictionary does not hold itself as a child, and a plain container filters nothing.
    auto a = as_container(loops->get("a"));
    EXPECT_FALSE(a->children.contains("self"));
    EXPECT_FALSE(a->should_ignore(py::str("__dunder__"), py::none()));
}

TEST_F(ObjectTree, DeeplyNestedDataIsMirroredToABound) {
    // Far deeper than the interpreter's recursion limit: the mirror descends to the bound, and
    // the container there is offered only the kinds that are no containers (this registry has
    // none for a plain value, so nothing is filed below it) instead of running out of depth.
    fs::path path = write("deep.py",
                          "top = {}\n"
                          "def _nest(d):\n"
                          "    for _ in range(20000):\n"
                          "        d['n'] = {}\n"
                          "        d = d['n']\n"
                          "_nest(top)\n");
    auto deep = tree(path, "deep");
    auto nested = as_container(deep->get("top"));
    size_t levels = 1;
    while (nested && nested->children.size() == 1) {
        nested = as_container(nested->children.at(0));
        ++levels;
    }
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->children.size(), 0u);
    EXPECT_EQ(levels + 1, pyutil::value_depth_bound());
    // The interpreter's depth count is back where it was.
    auto flat = tree(write("flat.py", "a = {'b': {}}\n"), "flat");
    EXPECT_EQ(flat->dump(),
              (std::vector<std::string>{"flat.a: Dictionary", "flat.a.b: Dictionary"}));
}

TEST_F(ObjectTree, KindChoiceAndFactories) {
    with_ties = true;
    TearDown();
    SetUp();
    auto ties = tree(write("ties.py", "tie = 1\nfree = 2\n"), "ties");
    EXPECT_EQ(ties->get("tie")->type_name(), "TieSecond");  // equal weights: the later kind

    // A symbolic kind is not built in a plain container; a missing symbol gives None.
    py::dict d;
    auto plain = std::static_pointer_cast<Container>(
        dict_kind().create_for({ties, d, py::str("d"), ties, py::none()}));
    EXPECT_FALSE(
        klass_kind().create_node(py::str("C"), py::handle((PyObject*)&PyLong_Type), *plain));
    NodePtr orphan =
        klass_kind().create_node(py::str("Nope"), py::handle((PyObject*)&PyLong_Type), *ties);
    ASSERT_TRUE(orphan);
    EXPECT_TRUE(orphan->symbol().is_none());
    // Nothing accepts a value: no child; an unindexed container kind gets no candidates.
    EXPECT_FALSE(plain->build_child(py::str("x"), py::int_(1)));
    auto unindexed = as_container(symbolic_container_kind().create_for(
        {ties, py::module_::import("types").attr("SimpleNamespace")(py::arg("x") = 1), py::str("u"),
         ties, py::none()}));
    EXPECT_TRUE(unindexed->candidate_types().empty());
    unindexed->process();
    EXPECT_EQ(unindexed->children.size(), 0u);
}

TEST_F(ObjectTree, ComparisonOrdersActionsAndAsksForModuleUpdates) {
    fs::path path = write("shop.py",
                          "from os import sep\nTAX = 1\nclass Cart:\n    size = 1\n"
                          "gone = 1\n");
    py::object live_module;
    auto live = tree(path, "shop", &live_module);
    write("shop.py", "sep = '/'\nTAX = 2\nclass Cart:\n    size = 2\n    extra = 1\nfresh = 1\n");
    auto fresh = tree(path, "shop");

    // Users of shop.TAX and shop.gone: the module itself (left out) and billing.py, which a
    // module was loaded from.
    fs::path billing_path = write("billing.py", "TAX = 1\n");
    engine.attr("module_registry")
        .attr("create_for")(helpers.attr("load")(billing_path.string(), "billing"),
                            py::str(billing_path.string()));
    py::object billing =
        helpers.attr("Symbol")("billing", "billing", "Module", false, billing_path.string());
    py::dict referrers;
    referrers["shop.TAX"] = py::make_tuple(live->symbol(), billing);
    referrers["shop.gone"] = py::make_tuple(billing);
    index.attr("referrers") = referrers;

    Actions actions = live->compare(fresh);
    EXPECT_EQ(
        described(actions),
        (std::vector<std::string>{
            "Add Value: shop.fresh", "Delete Value: shop.gone", "Delete Foreigner: shop.sep",
            "Add Value: shop.sep", "Update Value: shop.TAX", "Add Value: shop.Cart.extra",
            "Update Value: shop.Cart.size", "Update Module: billing", "Update Module: billing"}));
    // Added and deleted names are exported (no __all__): they ask for importer updates, of
    // which there are none here.
    auto update = std::dynamic_pointer_cast<UpdateModule>(actions[7]);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->current_module()->path.cast<std::string>(), billing_path.string());

    py::list recorded;
    for (size_t i = 0; i < 7; ++i) actions[i]->execute(recorded);
    EXPECT_EQ(recorded.size(), 7u);
    EXPECT_EQ(live_module.attr("sep").cast<std::string>(), "/");
    EXPECT_EQ(live_module.attr("Cart").attr("size").cast<int>(), 2);
    rollback_all(recorded);
    EXPECT_EQ(live_module.attr("TAX").cast<int>(), 1);
    EXPECT_EQ(live_module.attr("Cart").attr("size").cast<int>(), 1);
    EXPECT_FALSE(py::hasattr(live_module, "fresh"));
    EXPECT_FALSE(py::hasattr(live_module.attr("Cart"), "extra"));
    EXPECT_TRUE(live_module.attr("sep").is(py::module_::import("os").attr("sep")));
}

TEST_F(ObjectTree, ComparisonInternalErrors) {
    auto app = tree(write("errs.py", "x = 1\n"), "errs");
    EXPECT_THROW(app->compare(app->get("x")), std::runtime_error);
    auto lone = value_kind().create_for({app, py::int_(1), py::str("lone"), nullptr, py::none()});
    EXPECT_THROW(as_object(lone)->delete_actions(), std::runtime_error);
}

TEST_F(ObjectTree, SortingKeepsTheOrderOfEqualPriorities) {
    auto app = tree(write("sorts.py", "a = 1\nb = 2\nc = 3\n"), "sorts");
    const ActionKind& add = base_object_kind().action("Add");
    Actions actions{add.create(app->get("a")), other_module(app), add.create(app->get("c"))};
    sort_by_priority(actions);
    EXPECT_EQ(described(actions),
              (std::vector<std::string>{"Add Value: sorts.a", "Add Value: sorts.c",
                                        "UpdateModule Module: sorts"}));
}

TEST_F(ObjectTree, RollbackGoesThroughEveryActionAndRaisesTheErrorsTogether) {
    py::object module;
    auto app = tree(write("rb.py", "a = 1\nb = 2\n"), "rb", &module);
    auto failing = [](const char* message) {
        py::object ns = py::module_::import("types").attr("SimpleNamespace")();
        ns.attr("before_rollback") = py::cpp_function([] {});
        std::string text = message;
        ns.attr("rollback") = py::cpp_function([text] { throw py::value_error(text); });
        return ns;
    };
    py::list recorded;
    const ActionKind& remove = object_kind().action("Delete");
    remove.create(app->get("a"), app)->execute(recorded);
    recorded.append(failing("first"));
    remove.create(app->get("b"), app)->execute(recorded);
    recorded.append(failing("second"));
    try {
        rollback_all(recorded);
        FAIL() << "expected the rollback errors";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(py::module_::import("builtins").attr("ExceptionGroup")));
        EXPECT_EQ(py::len(e.value().attr("exceptions")), 2u);
    }
    EXPECT_EQ(module.attr("a").cast<int>(), 1);
    EXPECT_EQ(module.attr("b").cast<int>(), 2);

    py::list single;
    single.append(failing("alone"));
    try {
        rollback_all(single);
        FAIL() << "expected the rollback error";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_ValueError));
    }
}

TEST_F(ObjectTree, EqualityFollowsEachKindsRule) {
    auto app = tree(write("eq.py", "x = 1\n"), "eq");
    auto value = [&](py::object v, const char* key, Kind& kind = value_kind()) {
        return kind.create_for({app, v, py::str(key), app, py::none()});
    };
    // Full-name equality: different values, same name.
    EXPECT_TRUE(nodes_equal(*value(py::int_(1), "a"), *value(py::int_(2), "a")));
    EXPECT_FALSE(nodes_equal(*value(py::int_(1), "a"), *value(py::int_(1), "b")));
    // Field-wise equality of symbolic nodes: every field, the symbol included.
    py::object sym = helpers.attr("Symbol")("a", "eq.a", "Variable");
    auto symbolic = [&](py::object v, py::object s) {
        return symbolic_object_kind().create_for({app, v, py::str("a"), app, s});
    };
    EXPECT_TRUE(nodes_equal(*symbolic(py::int_(1), sym), *symbolic(py::int_(1), sym)));
    EXPECT_FALSE(nodes_equal(*symbolic(py::int_(1), sym), *symbolic(py::int_(2), sym)));
    EXPECT_FALSE(nodes_equal(*symbolic(py::int_(1), sym), *symbolic(py::int_(1), py::none())));
    // Against a node of another kind the other side decides: here by full name.
    EXPECT_TRUE(nodes_equal(*symbolic(py::int_(1), sym), *value(py::int_(5), "a")));
    // Foreigners compare field by field; two field-wise kinds never equal each other.
    auto foreign = value(py::int_(1), "a", foreigner_kind());
    EXPECT_FALSE(nodes_equal(*foreign, *symbolic(py::int_(1), py::none())));
    EXPECT_TRUE(nodes_equal(*foreign, *value(py::int_(1), "a", foreigner_kind())));
}

TEST_F(ObjectTree, AContainerKindMustListItsNamespace) {
    auto app = tree(write("abstract.py", "x = 1\n"), "abstract");
    auto plain =
        as_container(container_kind().create_for({app, py::dict(), py::str("c"), app, py::none()}));
    try {
        plain->process();
        FAIL() << "expected NotImplementedError";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_NotImplementedError));
    }
}

TEST_F(ObjectTree, ProcessingRunsEachKindsOwnStepAtEveryDepth) {
    processed_classes.clear();
    tree(write("steps.py", APP), "steps");
    EXPECT_EQ(processed_classes, (std::vector<std::string>{"steps.Config", "steps.Config.Inner",
                                                           "steps.Config.Other"}));
}

TEST_F(ObjectTree, AHandleKeepsTheNodesAboveIt) {
    auto app = tree(write("held.py", APP), "held");
    NodePtr deep = app->get("Config.Inner.deep");   // the searches answer handles
    NodePtr itself = app->children.find("helper");  // the tree's own link keeps nothing above it
    std::weak_ptr<BaseObject> root = app;
    app.reset();
    EXPECT_EQ(deep->fullname(), "held.Config.Inner.deep");
    EXPECT_EQ(as_container(deep->parent()->parent())->lookup("helper")->name, "helper");
    deep.reset();
    EXPECT_TRUE(root.expired());
    EXPECT_FALSE(itself->parent());
}

TEST_F(ObjectTree, RollingBackAnAddPutsBackWhatTheSlotHeld) {
    py::object module;
    auto app = tree(write("slots.py", "table = {'a': 1}\nrow = [1, 2]\n"), "slots", &module);
    py::object table = module.attr("table"), row = module.attr("row");
    auto dict = as_container(dict_kind().create_for({app, table, py::str("table"), app, {}}));
    auto seq = as_container(seq_kind().create_for({app, row, py::str("row"), app, {}}));
    struct Case {
        ContainerPtr container;
        py::object key;
        bool bound;
    };
    for (const Case& c : {Case{dict, py::str("a"), true}, Case{dict, py::str("b"), false},
                          Case{seq, py::int_(1), true}, Case{seq, py::int_(2), false}}) {
        SCOPED_TRACE(py::repr(c.key).cast<std::string>());
        py::object live = c.container->py_obj;
        py::object before = live.attr("copy")();
        py::object earlier = c.bound ? py::object(live[c.key]) : py::object();
        py::object added = py::module_::import("builtins").attr("object")();
        auto child = value_kind().create_for({app, added, c.key, c.container, {}});
        ActionPtr add = object_kind().action("Add").create(child, c.container);
        py::list recorded;
        add->execute(recorded);
        EXPECT_TRUE(py::object(live[c.key]).is(added));
        add->rollback();
        EXPECT_TRUE(live.equal(before));
        if (c.bound) {
            EXPECT_TRUE(py::object(live[c.key]).is(earlier));
        }
    }
    // The sequence's own removal: a Delete and its rollback.
    auto last = value_kind().create_for({app, row[py::int_(1)], py::int_(1), seq, {}});
    ActionPtr remove = object_kind().action("Delete").create(last, seq);
    py::list recorded;
    remove->execute(recorded);
    EXPECT_EQ(py::len(row), 1u);
    remove->rollback();
    EXPECT_TRUE(row.equal(py::cast(std::vector<int>{1, 2})));
}

TEST_F(ObjectTree, AKindSpecificActionKindAnswersItsOwnAppliesTo) {
    auto app = tree(write("moves.py", "x = 1\n"), "moves");
    NodePtr old = app->get("x");
    auto tuple_node = value_kind().create_for({app, py::make_tuple(1), py::str("x"), app, {}});
    auto int_node = value_kind().create_for({app, py::int_(2), py::str("x"), app, {}});
    const ActionKind& move = value_kind().action("Move");
    EXPECT_TRUE(move.applies(old, tuple_node));
    EXPECT_FALSE(move.applies(old, int_node));
    EXPECT_TRUE(move.derives_from(object_kind().action("Update")));
    try {
        value_kind().action("Update").applies(old, tuple_node);
        FAIL() << "the generic Update implements no applies_to";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_NotImplementedError));
    }
    EXPECT_FALSE(value_kind().first_applying({"Move"}, old, int_node));
    ActionPtr action = value_kind().first_applying({"Move", "Update"}, old, tuple_node);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->describe(), "Move Value: moves.x");
    EXPECT_FALSE(action->equals(*value_kind().action("Update").create(old, tuple_node)));
    py::list recorded;
    action->execute(recorded);
    EXPECT_TRUE(py::object(app->py_obj.attr("x")).equal(py::make_tuple(1)));

    // The Python face: the nested class inside the kind's class, with the class-level test.
    py::object cls = py::reinterpret_borrow<py::object>(value_kind().py_class);
    EXPECT_EQ(cls.attr("Move").attr("__qualname__").cast<std::string>(), "Value.Move");
    EXPECT_TRUE(cls.attr("Move").attr("applies_to")(out(old), out(tuple_node)).cast<bool>());
    EXPECT_EQ(cls.attr("Move").attr("name").cast<std::string>(), "Move");
    EXPECT_TRUE(
        py::object(cls.attr("Update"))
            .is(py::reinterpret_borrow<py::object>(object_kind().action("Update").py_class)));
    EXPECT_TRUE(py::type::of(py::cast(action)).is(py::object(cls.attr("Move"))));
}

// A kind that cannot change in place.
class Rigid : public Object {
public:
    using Object::Object;
    Actions compare(const NodePtr&) override {
        py::dict info;
        info["reason"] = "Function deleted";
        info["function"] = fullname();
        raise_reload_failure(info);
    }
};

TEST_F(ObjectTree, AReloadFailureLeavesTheComparisonUnchanged) {
    static Kind& rigid = declare_kind<Rigid>(object_kind(), "Rigid");
    auto app = tree(write("rigid.py", "x = 1\n"), "rigid");
    auto side = [&](const char* name) {
        auto c = as_container(dict_kind().create_for({app, py::dict(), py::str(name), app, {}}));
        c->add_child(rigid.create_for({app, py::int_(1), py::str("f"), c, {}}));
        return c;
    };
    auto old = side("d");
    try {
        old->compare(side("d"));
        FAIL() << "expected the reload failure";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(core::reload_failure_class()));
        py::dict info = e.value().attr("info");
        EXPECT_EQ(info["reason"].cast<std::string>(), "Function deleted");
        EXPECT_EQ(info["function"].cast<std::string>(), "rigid.d.f");
    }
}
