// The kinds of two kinds of module names: the export list `__all__`, whose change reaches the
// modules that import the module (what their star imports bind follows it), and a name bound to
// a module object, which follows the new source's import and is left bound when the source no
// longer imports it.
#pragma once

#include "tolcore/objects/base/action.hpp"
#include "tolcore/objects/base/node.hpp"

namespace tolcore::objects {

class All : public Object {
public:
    using Object::Object;
    // Equality of the two lists alone decides; a change brings the module updates of the
    // modules that import this one.
    Actions compare(const NodePtr& new_obj) override;
    py::object public_view() const override;
};

class Import : public Object {
public:
    using Object::Object;
    // Another module object (identity) is an update with the updates of the modules using it.
    Actions compare(const NodePtr& new_obj) override;
    Actions delete_actions() override;  // none: the live module keeps the name bound
    py::object public_view() const override;
};

// Import.Add: binds the module object that the new source imported.
class ImportAdd : public ObjectAdd {
public:
    using ObjectAdd::ObjectAdd;
    void execute(py::list actions) override;
};

Kind& all_kind();
Kind& import_kind();

}  // namespace tolcore::objects
