#include "tolcore/objects/classes/wrapper_descriptor.hpp"

#include <string>

#include "tolcore/code_tools/code_objects.hpp"
#include "tolcore/objects/base/container.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/source_model/spans.hpp"
#include "tolcore/source_model/symbols.hpp"

namespace tolcore::objects {

namespace sm = source_model;

namespace {

bool is_lambda_function(py::handle value) {
    if (!PyFunction_Check(value.ptr())) return false;
    py::object name = user_attribute(value, pyutil::name<"__name__">());
    return name && user_values_equal(name, py::str("<lambda>"));
}

// Whether a lambda that the generated method holds in its closure (a field's `default_factory
// =lambda: [...]`) has other code in the new version, its lines aside. Such a lambda is no member
// of the class, so nothing else gives it its new code, and the comparison of the values that
// functions hold takes a class body's definitions as the same whatever their code.
bool holds_changed_lambda(py::handle live, py::handle fresh) {
    if (!PyFunction_Check(live.ptr()) || !PyFunction_Check(fresh.ptr())) return false;
    PyObject* cells = PyFunction_GET_CLOSURE(live.ptr());
    PyObject* theirs = PyFunction_GET_CLOSURE(fresh.ptr());
    if (!cells || !theirs || PyTuple_GET_SIZE(cells) != PyTuple_GET_SIZE(theirs)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cells); ++i) {
        auto mine = py::reinterpret_borrow<py::object>(PyCell_GET(PyTuple_GET_ITEM(cells, i)));
        auto other = py::reinterpret_borrow<py::object>(PyCell_GET(PyTuple_GET_ITEM(theirs, i)));
        if (!mine || !other || !is_lambda_function(mine) || !is_lambda_function(other)) continue;
        py::object code = mine.attr("__code__"), new_code = other.attr("__code__");
        long shift = py::cast<long>(code.attr("co_firstlineno")) -
                     py::cast<long>(new_code.attr("co_firstlineno"));
        if (!user_values_equal(code, code_tools::moved_down(new_code, shift)) ||
            !hold_same_values(mine, other))
            return true;
    }
    return false;
}

// Whether the generated method's annotations differ in the new version (a dataclass field's type
// edited, `a: int` saved as `a: float`, which `inspect.signature` of the class shows). They are
// compared by their text, as the class's own annotations are (dataclass.hpp): each run evaluates
// the module's classes that they name anew.
bool annotated_otherwise(py::handle live, py::handle fresh) {
    if (!PyFunction_Check(live.ptr()) || !PyFunction_Check(fresh.ptr())) return false;
    auto mine = py::reinterpret_borrow<py::object>(PyFunction_GetAnnotations(live.ptr()));
    auto theirs = py::reinterpret_borrow<py::object>(PyFunction_GetAnnotations(fresh.ptr()));
    if (!mine || !theirs) return !mine != !theirs;
    return py::cast<std::string>(py::repr(mine)) != py::cast<std::string>(py::repr(theirs));
}

bool generated_value_changed(const ActionKind&, const NodePtr& obj, const NodePtr& new_obj) {
    return !same_made_function(obj->py_obj, new_obj->py_obj) ||
           holds_changed_lambda(obj->py_obj, new_obj->py_obj) ||
           annotated_otherwise(obj->py_obj, new_obj->py_obj);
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
