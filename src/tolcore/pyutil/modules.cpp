#include "tolcore/pyutil/modules.hpp"

#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/fastcall.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::pyutil {

namespace {

// Deliberately leaked: the module objects live as long as the interpreter, and no destructor
// may touch Python after finalisation.
struct Registry {
    std::string root;
    std::map<std::string, PyObject*> modules;  // full name -> strong reference
    std::vector<std::string> order;            // creation order, for rollback
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

std::string full_name_of(const std::string& relative) {
    const auto& root = registry().root;
    if (relative.empty()) return root;
    return root.empty() ? relative : root + "." + relative;
}

// The lazy attributes of one module. Deliberately leaked with a strong reference to the module:
// the module object never dies, so its address never names another module's table.
struct LazyEntry {
    std::string name;
    AttributeMaker make;
    bool made = false;
};

struct LazyTable {
    PyObject* module = nullptr;
    std::vector<LazyEntry> entries;
    ContentFiller fill;  // what binds the module's other names; empty once it has run
};

std::map<PyObject*, LazyTable*>& lazy_tables() {
    static auto* tables = new std::map<PyObject*, LazyTable*>();
    return *tables;
}

LazyTable& lazy_table_of(py::handle module) {
    auto it = lazy_tables().find(module.ptr());
    if (it == lazy_tables().end())
        throw std::logic_error("module " + py::cast<std::string>(py::str(module)) +
                               " declares no lazy attributes");
    return *it->second;
}

LazyEntry* entry_of(LazyTable& table, std::string_view name) {
    for (auto& entry : table.entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Sets the AttributeError of a module without `name` (a miss is common: hasattr, the import
// system's probes), without a C++ exception on the way; returns null.
PyObject* no_such_attribute(py::handle module, py::handle name) {
    py::object module_name = py::getattr(module, "__name__", py::none());
    PyErr_Format(PyExc_AttributeError, "module '%S' has no attribute '%U'", module_name.ptr(),
                 name.ptr());
    return nullptr;
}

// Runs the content filler once; one that fails stays, to run again at the next read. While it
// runs, a read of a missing name (from the filler's own imports) fails as for a filled module.
void fill_contents(LazyTable& table) {
    if (!table.fill) return;
    py::module_ module = py::reinterpret_borrow<py::module_>(table.module);
    ContentFiller fill = std::move(table.fill);
    table.fill = nullptr;
    try {
        fill(module);
    } catch (...) {
        table.fill = std::move(fill);
        throw;
    }
}

// The attribute `name` as a new reference, made on its first read; null with AttributeError
// set when the module has no such name.
PyObject* lazy_getattr(LazyTable& table, py::str name) {
    py::module_ module = py::reinterpret_borrow<py::module_>(table.module);
    auto text = py::cast<std::string>(name);
    auto* entry = entry_of(table, text);
    if (!entry && table.fill) {
        fill_contents(table);
        PyObject* bound = PyDict_GetItemWithError(PyModule_GetDict(table.module), name.ptr());
        if (bound) return py::reinterpret_borrow<py::object>(bound).release().ptr();
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    if (!entry || entry->made) return no_such_attribute(module, name);
    py::object value = entry->make(module, text);
    return bind_made_attribute(module, text, value).release().ptr();
}

PyObject* lazy_getattr_method(PyObject* table, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    return fast_call([&]() -> PyObject* {
        PyObject* name = nullptr;
        if (!bind_arguments("__getattr__", args, nargs, kwnames, {"name"}, 1, &name))
            return nullptr;
        if (!PyUnicode_Check(name)) {
            PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
            return nullptr;
        }
        auto* lazy = static_cast<LazyTable*>(PyCapsule_GetPointer(table, nullptr));
        return lazy ? lazy_getattr(*lazy, py::reinterpret_borrow<py::str>(name)) : nullptr;
    });
}

py::list lazy_dir(LazyTable& table) {
    fill_contents(table);
    py::dict ns = py::reinterpret_borrow<py::dict>(PyModule_GetDict(table.module));
    py::list names(ns);
    for (const auto& entry : table.entries)
        if (!entry.made && !ns.contains(entry.name)) names.append(entry.name);
    return names;
}

// The module's table; the first declaration makes it and installs __getattr__ and __dir__.
LazyTable& declare_lazy(py::module_& module) {
    auto it = lazy_tables().find(module.ptr());
    if (it != lazy_tables().end()) return *it->second;
    auto* table = new LazyTable{module.inc_ref().ptr(), {}, nullptr};
    lazy_tables().emplace(module.ptr(), table);
    py::capsule handle(static_cast<void*>(table));
    module.attr("__getattr__") =
        fast_method(module, "__getattr__", lazy_getattr_method,
                    "Makes an attribute of the module the first time it is read.", handle);
    module.attr("__dir__") =
        py::cpp_function([table]() { return lazy_dir(*table); }, py::name("__dir__"));
    return *table;
}

// The lazy submodules declared since begin_package, by full name, and the finder that makes
// them on their first import. Deliberately leaked, like the registry.
struct LazySubmodule {
    std::string relative_name;
    ModuleBody body;  // null when `make` makes the module
    ModuleForm kind;
    ModuleMaker make = nullptr;
    std::vector<ModuleMaker> needs{};  // made before it
};

struct LazySubmodules {
    std::map<std::string, LazySubmodule> declared;
    PyObject* finder = nullptr;  // strong reference; in sys.meta_path while declarations exist
};

LazySubmodules& lazy_submodules() {
    static auto* l = new LazySubmodules();
    return *l;
}

// Undoes what submodule() did for `full`: its sys.modules entry, its parent's attribute and its
// record, each only while it still holds this module object.
void forget_module(const std::string& full) {
    auto& r = registry();
    auto it = r.modules.find(full);
    if (it == r.modules.end()) return;
    py::error_scope keep_error;
    PyObject* module = it->second;
    py::object modules = pyutil::import_module("sys").attr("modules");
    if (PyDict_Check(modules.ptr()) && PyDict_GetItemString(modules.ptr(), full.c_str()) == module)
        PyDict_DelItemString(modules.ptr(), full.c_str());
    if (auto dot = full.rfind('.'); dot != std::string::npos) {
        auto pit = r.modules.find(full.substr(0, dot));
        const std::string child = full.substr(dot + 1);
        if (pit != r.modules.end()) {
            PyObject* bound = PyObject_GetAttrString(pit->second, child.c_str());
            if (bound == module) PyObject_DelAttrString(pit->second, child.c_str());
            Py_XDECREF(bound);
        }
    }
    PyErr_Clear();
    std::erase(r.order, full);
    r.modules.erase(it);
    Py_DECREF(module);
}

py::module_ make_lazy(const std::string& full) {
    auto& declared = lazy_submodules().declared;
    auto it = declared.find(full);
    if (it == declared.end()) throw std::logic_error(full + " is not a lazy submodule");
    auto& r = registry();
    if (auto made = r.modules.find(full); made != r.modules.end())
        return py::reinterpret_borrow<py::module_>(made->second);
    const LazySubmodule entry = it->second;
    for (ModuleMaker needed : entry.needs) needed();
    try {
        if (entry.make) return entry.make();
        return submodule(entry.relative_name, entry.body, entry.kind);
    } catch (...) {
        forget_module(full);
        throw;
    }
}

// The finder's three operations: a `ModuleSpec` for a declared submodule that is not made yet,
// the module made from that `ModuleSpec`, and an execution that has nothing left to do.
py::object find_lazy_spec(py::handle self, py::str fullname, py::object, py::object) {
    auto name = py::cast<std::string>(fullname);
    auto& l = lazy_submodules();
    auto it = l.declared.find(name);
    if (it == l.declared.end() || registry().modules.count(name)) return py::none();
    return pyutil::import_module("_frozen_importlib")
        .attr("ModuleSpec")(fullname, self,
                            py::arg("is_package") = it->second.kind == ModuleForm::package);
}

void install_lazy_finder() {
    auto& l = lazy_submodules();
    if (l.finder) return;
    py::object cls = ClassBuilder(root_package(), "LazySubmoduleFinder")
                         .doc("Makes the package's lazy submodules on their first import.")
                         .def("find_spec", &find_lazy_spec, py::arg("fullname"),
                              py::arg("path") = py::none(), py::arg("target") = py::none())
                         .def(
                             "create_module",
                             [](py::handle, py::handle spec) {
                                 return make_lazy(py::cast<std::string>(spec.attr("name")));
                             },
                             py::arg("spec"))
                         .def(
                             "exec_module", [](py::handle, py::handle) {}, py::arg("module"))
                         .build();
    py::object finder = cls();
    pyutil::import_module("sys").attr("meta_path").attr("append")(finder);
    l.finder = finder.release().ptr();
}

void remove_lazy_finder() {
    auto& l = lazy_submodules();
    l.declared.clear();
    if (!l.finder) return;
    py::object finder = py::reinterpret_steal<py::object>(l.finder);
    l.finder = nullptr;
    py::list meta_path = pyutil::import_module("sys").attr("meta_path");
    if (meta_path.contains(finder)) meta_path.attr("remove")(finder);
}

}  // namespace

void declare_lazy_submodule(const std::string& relative_name, ModuleBody body, ModuleForm kind) {
    install_lazy_finder();
    lazy_submodules().declared[full_name_of(relative_name)] = {relative_name, body, kind};
}

void declare_lazy_submodule(const std::string& relative_name, ModuleMaker make, ModuleForm kind) {
    install_lazy_finder();
    lazy_submodules().declared[full_name_of(relative_name)] = {relative_name, nullptr, kind, make};
}

void lazy_submodule_needs(const std::string& relative_name, ModuleMaker needed) {
    auto& declared = lazy_submodules().declared;
    auto it = declared.find(full_name_of(relative_name));
    if (it == declared.end()) throw std::logic_error(relative_name + " is not a lazy submodule");
    it->second.needs.push_back(needed);
}

py::module_ lazy_submodule(const std::string& relative_name) {
    return make_lazy(full_name_of(relative_name));
}

void lazy_attributes(py::module_& module, const std::vector<std::string>& names,
                     AttributeMaker make) {
    LazyTable& table = declare_lazy(module);
    for (const auto& name : names) {
        if (entry_of(table, name))
            throw std::logic_error("lazy attribute " + name + " is declared twice");
        table.entries.push_back({name, make, false});
    }
}

void lazy_attributes(py::module_& module, std::initializer_list<LazyAttribute> attributes) {
    for (const auto& attribute : attributes) {
        auto* make = attribute.make;
        lazy_attributes(module, {attribute.name},
                        [make](py::module_& m, std::string_view) { return make(m); });
    }
}

void lazy_contents(py::module_& module, ContentFiller fill) {
    LazyTable& table = declare_lazy(module);
    if (table.fill) throw std::logic_error("a module declares its lazy contents once");
    table.fill = std::move(fill);
}

py::object bind_made_attribute(py::module_& module, std::string_view name, py::handle value) {
    LazyTable& table = lazy_table_of(module);
    if (auto* entry = entry_of(table, name)) entry->made = true;
    py::str key(name.data(), name.size());
    PyObject* bound = PyDict_SetDefault(PyModule_GetDict(module.ptr()), key.ptr(), value.ptr());
    return py::reinterpret_borrow<py::object>(require(bound));
}

static_assert(std::is_trivially_destructible_v<LazyValue>);

void LazyValue::declare(py::module_& module, const char* name, Maker make) {
    module_ = module.inc_ref().ptr();
    value_ = nullptr;
    name_ = name;
    make_ = make;
    lazy_attributes(module, {name_}, [this](py::module_& m, std::string_view) { return made(m); });
}

py::object LazyValue::made(py::module_& module) {
    py::object value = make_(module);
    // Two first reads at once may both make it: the first one made is the one kept.
    if (!value_) value_ = value.inc_ref().ptr();
    return py::reinterpret_borrow<py::object>(value_);
}

py::handle LazyValue::get() {
    if (value_) return value_;
    if (!module_) throw std::logic_error(std::string("lazy value ") + name_ + " is not declared");
    py::module_ module = py::reinterpret_borrow<py::module_>(module_);
    bind_made_attribute(module, name_, made(module));
    return value_;
}

void set_module_identity(py::module_& module, const std::string& full_name, ModuleForm kind) {
    const bool is_package = kind == ModuleForm::package;
    // importlib.machinery.ModuleSpec is the import system's own class, which the frozen
    // bootstrap module holds from the interpreter's start: no import of importlib for it.
    py::object spec =
        pyutil::import_module("_frozen_importlib")
            .attr("ModuleSpec")(full_name, py::none(), py::arg("is_package") = is_package);
    module.attr("__spec__") = spec;
    module.attr("__loader__") = py::none();
    if (is_package) {
        module.attr("__path__") = py::list();
        module.attr("__package__") = py::str(full_name);
    } else {
        auto dot = full_name.rfind('.');
        module.attr("__package__") =
            py::str(dot == std::string::npos ? "" : full_name.substr(0, dot));
    }
}

void begin_package(py::module_ package) {
    auto& r = registry();
    r.root = py::cast<std::string>(package.attr("__name__"));
    for (auto& [name, obj] : r.modules) Py_DECREF(obj);
    r.modules.clear();
    r.order.clear();
    r.modules[r.root] = package.inc_ref().ptr();
}

const std::string& package_name() {
    return registry().root;
}

py::module_ root_package() {
    auto& r = registry();
    auto it = r.modules.find(r.root);
    if (it == r.modules.end()) throw std::runtime_error("tolcore package is not initialised");
    return py::reinterpret_borrow<py::module_>(it->second);
}

py::module_ submodule(const std::string& relative_name, ModuleBody body, ModuleForm kind) {
    auto& r = registry();
    const std::string full = full_name_of(relative_name);
    if (auto it = r.modules.find(full); it != r.modules.end())
        return py::reinterpret_borrow<py::module_>(it->second);

    const auto dot = full.rfind('.');
    const std::string parent_name = dot == std::string::npos ? std::string() : full.substr(0, dot);
    PyObject* parent = nullptr;
    if (!parent_name.empty()) {
        auto pit = r.modules.find(parent_name);
        if (pit == r.modules.end() && lazy_submodules().declared.count(parent_name)) {
            make_lazy(parent_name);
            pit = r.modules.find(parent_name);
        }
        if (pit == r.modules.end())
            throw std::logic_error("parent module " + parent_name + " is not created yet");
        parent = pit->second;
    }

    py::module_ m = py::reinterpret_steal<py::module_>(require(PyModule_New(full.c_str())));
    set_module_identity(m, full, kind);
    pyutil::import_module("sys").attr("modules")[py::str(full)] = m;
    r.modules[full] = m.inc_ref().ptr();
    r.order.push_back(full);
    if (parent) py::setattr(parent, py::str(full.substr(dot + 1)), m);
    body(m);
    return m;
}

void rollback() {
    remove_lazy_finder();
    auto& r = registry();
    py::object modules = pyutil::import_module("sys").attr("modules");
    for (auto it = r.order.rbegin(); it != r.order.rend(); ++it) {
        if (PyDict_Check(modules.ptr())) {
            // Only remove our own object: never a module someone else put there since.
            PyObject* cur = PyDict_GetItemString(modules.ptr(), it->c_str());
            if (cur && cur == r.modules[*it]) PyDict_DelItemString(modules.ptr(), it->c_str());
        }
    }
    PyObject* root = nullptr;
    if (auto it = r.modules.find(r.root); it != r.modules.end()) root = it->second;
    if (root && PyDict_Check(modules.ptr())) {
        PyObject* cur = PyDict_GetItemString(modules.ptr(), r.root.c_str());
        if (cur == root) PyDict_DelItemString(modules.ptr(), r.root.c_str());
    }
    for (auto& [name, obj] : r.modules) Py_DECREF(obj);
    r.modules.clear();
    r.order.clear();
}

void export_all(py::handle target, py::handle source) {
    py::object names = py::getattr(source, "__all__", py::none());
    if (names.is_none()) {
        py::list public_names;
        for (py::handle name : source.attr("__dict__")) {
            if (!py::cast<std::string>(name).starts_with("_")) public_names.append(name);
        }
        names = public_names;
    }
    // A name the source makes on first read stays lazy in a target module: it is read from the
    // source when it is first read from the target.
    LazyTable* lazy = nullptr;
    if (auto it = lazy_tables().find(source.ptr()); it != lazy_tables().end()) lazy = it->second;
    for (py::handle name : names) {
        if (lazy && PyModule_Check(target.ptr())) {
            auto text = py::cast<std::string>(name);
            const LazyEntry* entry = entry_of(*lazy, text);
            if (entry && !entry->made &&
                !require(PyDict_Contains(PyModule_GetDict(source.ptr()), name.ptr()))) {
                py::module_ into = py::reinterpret_borrow<py::module_>(target);
                py::object from = py::reinterpret_borrow<py::object>(source);
                lazy_attributes(into, {text}, [from](py::module_&, std::string_view attribute) {
                    return from.attr(py::str(attribute.data(), attribute.size()));
                });
                continue;
            }
        }
        py::setattr(target, name, py::getattr(source, name));
    }
}

}  // namespace tolcore::pyutil
