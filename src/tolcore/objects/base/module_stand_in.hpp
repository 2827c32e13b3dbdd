// STAND-IN for the module node of the module model, which is built later: the least form the
// object tree needs (a symbolic container over a live module with its symbol table and the
// source index). The module model replaces this unit and calls set_module_kind() with its own
// kind; nothing else names this class.
#pragma once

#include "tolcore/objects/base/container.hpp"

namespace tolcore::objects {

class ModuleStandIn : public SymbolicContainer {
public:
    ModuleStandIn(Kind& kind, NodeArgs args, py::object source_index = py::none());
    py::object source_index;

    void post_init() override;
    std::string fullname() const override;
    py::object public_view() const override;
    bool should_ignore(py::handle key, py::handle value) const override;
    Equality equals(const BaseObject& other) const override;

    // Empties the children and builds them again from the live namespace.
    void reprocess();
};

Kind& module_stand_in_kind();
std::shared_ptr<ModuleStandIn> make_module_node(py::object module, py::object symbol,
                                                py::object source_index);

// tolvane.tolcore.objects.module (the stand-in's Python face: `Module` only).
py::module_ module_stand_in_module();

}  // namespace tolcore::objects
