#include "tolcore/objects/classes/wrapper_descriptor.hpp"

#include "tolcore/objects/base/container.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace sm = source_model;

namespace {

py::object attribute_or_null(py::handle value, py::handle name) {
    PyObject* found = nullptr;
    pyutil::require(_PyObject_LookupAttr(value.ptr(), name.ptr(), &found));
    return py::reinterpret_steal<py::object>(found);
}

// Equality that counts an error of the comparison as a difference.
bool equal_or_differs(py::handle a, py::handle b) {
    try {
        return values_equal(a, b);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        return false;
    }
}

// What the values that the generated functions' closures hold: the defaults' factories and the
// like.
py::list closure_contents(py::handle function) {
    py::list contents;
    py::object closure = function.attr(pyutil::name<"__closure__">());
    if (closure.is_none()) return contents;
    for (py::handle cell : closure) {
        PyObject* held = PyCell_GET(cell.ptr());
        contents.append(held ? py::handle(held) : py::handle(Py_None));
    }
    return contents;
}

bool generated_value_changed(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj) {
    py::handle old_value = obj->py_obj, new_value = new_obj->py_obj;
    py::object old_code = attribute_or_null(old_value, pyutil::name<"__code__">());
    py::object new_code = attribute_or_null(new_value, pyutil::name<"__code__">());
    if (!old_code || !new_code) return !old_value.is(new_value);
    if (!values_equal(old_code, new_code)) return true;
    for (const char* name : {"__defaults__", "__kwdefaults__"})
        if (!equal_or_differs(old_value.attr(name), new_value.attr(name))) return true;
    return !equal_or_differs(closure_contents(old_value), closure_contents(new_value));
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
    const Object& live = as_object(*obj);
    ContainerPtr parent = require_parent(live, "a generated method's update");
    NodePtr made = materialise_member(*new_obj, *parent);
    // The scratch class holds it itself, or takes it from a base as the live class then does.
    ContainerPtr scratch = made->parent();
    if (py::object own = scratch ? scratch->bound_child_value(as_object(*made)) : py::object())
        parent->restore_child_value(live, own);
    else if (parent->bound_child_value(live))
        parent->remove_child_value(as_object(*obj));
}

void WrapperDescriptorUpdate::rollback() {
    const Object& live = as_object(*obj);
    ContainerPtr parent = require_parent(live, "rolling back a generated method's update");
    if (saved_method)
        parent->restore_child_value(live, saved_method);
    else if (parent->bound_child_value(live))
        parent->remove_child_value(as_object(*obj));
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
