// The kind registry: which node kinds exist, in a fixed order, and which kinds each container
// kind may hold. The engine owns one, made when the engine is built and indexed at its first
// question (the kinds of values and classes come up then, not at the start), and indexed anew
// after a framework integration that brings kinds of its own becomes active.
#pragma once

#include <pybind11/pybind11.h>

#include <unordered_map>
#include <vector>

#include "tolcore/objects/base/kind.hpp"

namespace tolcore::objects {

class ObjectTypeRegistry {
public:
    explicit ObjectTypeRegistry(py::object core);

    py::object core;
    // The kinds as they stand: kinds() indexes them first.
    std::vector<Kind*> types;

    // The next question indexes the kinds anew.
    void reset();
    // The concrete node kinds, in order.
    const std::vector<Kind*>& kinds();
    // Appends the concrete node kinds among the values of a namespace, in its order.
    void register_namespace(py::handle mapping);
    void index_by_container();
    // The kinds allowed in a container of exactly this kind; empty for a kind without entry.
    const std::vector<Kind*>& for_container(const Kind& container);
    // The entries in the order of first indexing.
    const std::vector<const Kind*>& indexed();

private:
    void index_when_stale();
    void add_namespace(py::handle mapping);
    void index_containers();

    bool stale_ = true;
    std::unordered_map<const Kind*, std::vector<Kind*>> by_container_;
    std::vector<const Kind*> order_;
};

// tolvane.tolcore.objects.type_registry
py::module_ type_registry_module();

// The registry of the engine reached through the engine locator.
ObjectTypeRegistry& engine_registry();

}  // namespace tolcore::objects
