/*
 * Builds the root node of a live-object tree from a Python module, its symbol table and a source
 * index. make_module_node must call post_init after make_node, because the node's pointer to
 * itself is set only once construction is over. Two such nodes compare by full name alone, so
 * nodes over different module objects of one name are equal.
 */
#include "tolcore/objects/base/module_stand_in.hpp"

#include "tolcore/objects/base/services.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

ModuleStandIn::ModuleStandIn(Kind& kind, NodeArgs args, py::object index)
    : SymbolicContainer(kind, std::move(args)), source_index(std::move(index)) {
    if (!source_index) source_index = py::none();
}

void ModuleStandIn::post_init() {
    SymbolicContainer::post_init();
    // The node is its own module; the link is weak, so it makes no ownership cycle.
    set_module(self_node());
}

std::string ModuleStandIn::fullname() const {
    return name;
}

py::object ModuleStandIn::public_view() const {
    py::dict fields;
    fields["py_obj"] = py_obj;
    fields["name"] = py::str(name);
    fields["fullname"] = py::str(fullname());
    py::object file = py::getattr(py_obj, "__file__", py::none());
    fields["path"] = file.is_none() ? file : py::module_::import("pathlib").attr("Path")(file);
    fields["namespace"] = py::str(kind().namespace_);
    return public_api::make_view("Module", fields);
}

bool ModuleStandIn::should_ignore(py::handle key, py::handle) const {
    std::string name = py::cast<std::string>(py::str(key));
    auto ends_with = [&](const char* tail) {
        std::string t(tail);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    // `__doc__` is skipped here and `__all__` is kept, while `__version` lacks the closing
    // underscores and goes on to the later checks.
    if (name.rfind("__", 0) == 0 && ends_with("__") && name != "__all__") return true;
    if (name.rfind("_pydev", 0) == 0) return true;
    if (const source_model::Symbol* table = native_symbol(symbol_)) {
        source_model::Symbol::Ptr symbol = table->get(child_path(name));
        if (symbol && symbol->in_main_guard) return true;
    } else {
        py::object symbol = symbol_get(symbol_, child_path(name));
        if (!symbol.is_none() &&
            pyutil::truth(py::getattr(symbol, "in_main_guard", py::bool_(false))))
            return true;
    }
    // The dictionary and the entry found in it are borrowed references, so nothing is released
    // here.
    PyObject* builtins = PyModule_GetDict(pyutil::require(PyImport_AddModule("builtins")));
    return PyDict_GetItemString(builtins, name.c_str()) || name == "__builtins__";
}

Equality ModuleStandIn::equals(const BaseObject& other) const {
    // Leaves the answer to the other node; when that is undecided too, nodes_equal falls back to
    // identity.
    if (&other.kind() != &kind()) return Equality::undecided;
    return fullname() == other.fullname() ? Equality::equal : Equality::unequal;
}

void ModuleStandIn::reprocess() {
    // Old children that someone holds through a handle outlive this call.
    children.clear();
    process();
}

Kind& module_stand_in_kind() {
    static Kind& k = declare_kind<ModuleStandIn>(
        symbolic_container_kind(), "Module",
        {.container_class = [](Kind&) -> std::vector<Kind*> { return {}; }});
    return k;
}

std::shared_ptr<ModuleStandIn> make_module_node(py::object module, py::object symbol,
                                                py::object source_index) {
    py::object fullname = module.attr("__name__");
    auto node = make_node<ModuleStandIn>(module_stand_in_kind(),
                                         NodeArgs{nullptr, module, fullname, nullptr, symbol},
                                         std::move(source_index));
    node->post_init();
    return node;
}

}  // namespace tolcore::objects
