#include "tolcore/objects/classes/wrapper_descriptor.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace sm = source_model;

namespace {

bool generated_value_changed(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj) {
    return !same_made_function(obj->py_obj, new_obj->py_obj);
}

}  // namespace

void refuse_wrapper_code() {
    pyutil::raise(PyExc_RuntimeError, "WrapperDescriptor objects do not have code objs");
}

void WrapperDescriptor::post_init() {
    Method::post_init();
    // A symbol of its own, without source lines.
    auto span = std::make_shared<sm::FunctionSpan>(sm::FileLines::make_empty());
    symbol_ = py::cast(std::make_shared<sm::FunctionSymbol>(name, fullname(), span, "Function"));
}

Actions WrapperDescriptor::compare(const NodePtr& new_obj) {
    // Taken from a base by both versions: the base's own node answers for it.
    ContainerPtr live_class = parent(), new_class = new_obj->parent();
    if (live_class && new_class && !live_class->bound_child_value(*this) &&
        !new_class->bound_child_value(as_object(*new_obj)))
        return {};
    ActionPtr update = kind().first_applying({"Update"}, self_node(), new_obj);
    if (!update) return {};
    return {update};
}

void WrapperDescriptorUpdate::post_init() {
    const Object& live = as_object(*obj);
    saved_method = require_parent(live, "a generated method's update")->bound_child_value(live);
}

void WrapperDescriptorUpdate::execute(py::list actions) {
    record(actions);
    Object& live = as_object(*obj);
    ContainerPtr parent = require_parent(live, "a generated method's update");
    NodePtr made = materialise_member(*new_obj, *parent);
    // The scratch class holds it itself, or takes it from a base as the live class then does.
    ContainerPtr scratch = made->parent();
    put_back(*parent, live, scratch ? scratch->bound_child_value(as_object(*made)) : py::object());
}

void WrapperDescriptorUpdate::rollback() {
    Object& live = as_object(*obj);
    put_back(*require_parent(live, "rolling back a generated method's update"), live, saved_method);
}

Kind& wrapper_descriptor_kind() {
    static Kind& k = []() -> Kind& {
        Kind& w =
            declare_kind<WrapperDescriptor>(method_kind(), "WrapperDescriptor", {.weight = 20});
        declare_action<WrapperDescriptorUpdate>(w, "Update",
                                                {.applies_to = &generated_value_changed});
        return w;
    }();
    return k;
}

}  // namespace tolcore::objects
