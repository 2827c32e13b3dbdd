#include "tolcore/objects/values/sequences.hpp"

#include <cstdio>
#include <string>

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/kind_change.hpp"
#include "tolcore/objects/values/processing_mark.hpp"
#include "tolcore/public/public.hpp"
#include "tolcore/pyutil/errors.hpp"

namespace tolcore::objects {

namespace {

// The text of a position. The first ones are made once: most sequences are short, and every
// item of every sequence is filed under one.
py::object position_text(Py_ssize_t position) {
    static auto* made = new std::vector<py::object>();  // leaked: never freed after finalisation
    constexpr Py_ssize_t kept = 1024;
    if (position < kept && static_cast<size_t>(position) < made->size())
        return (*made)[static_cast<size_t>(position)];
    char digits[24];
    int length = std::snprintf(digits, sizeof digits, "%zd", position);
    py::object text = pyutil::require_new(PyUnicode_FromStringAndSize(digits, length));
    if (position < kept && static_cast<size_t>(position) == made->size()) made->push_back(text);
    return text;
}

Py_ssize_t position_of(const Object& child) {
    return static_cast<Py_ssize_t>(std::stoul(child.name));
}

// Replaces every item of a live list in place (a list subclass included, without its own code).
void refill(py::handle list, py::handle items) {
    pyutil::require(PyList_SetSlice(list.ptr(), 0, PY_SSIZE_T_MAX, items.ptr()));
}

py::list as_list(const std::vector<py::object>& values) {
    py::list out(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), values[i].inc_ref().ptr());
    return out;
}

bool list_matches(Kind&, py::handle, py::handle value, Container*) {
    return PyList_Check(value.ptr());
}

bool tuple_matches(Kind&, py::handle, py::handle value, Container*) {
    return PyTuple_Check(value.ptr());
}

// Whether two tuples hold the same values item by item, in the sense of the items' own
// comparison of values (instances with equal attributes are the same value).
bool same_items(const Tuple& old, const Tuple& fresh) {
    if (old.children.size() != fresh.children.size() ||
        PyObject_Length(old.py_obj.ptr()) != PyObject_Length(fresh.py_obj.ptr()))
        return false;
    auto theirs = fresh.children.begin();
    for (const auto& [name, child] : old.children) {
        const NodePtr& other = (theirs++)->second;
        auto* inner = dynamic_cast<const Tuple*>(child.get());
        auto* other_inner = dynamic_cast<const Tuple*>(other.get());
        bool same = inner && other_inner ? same_items(*inner, *other_inner)
                                         : static_cast<const Object&>(*child).same_value(*other);
        if (!same) return false;
    }
    return true;
}

void append(Actions& to, Actions&& more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// ---- Iterable

NamespaceItems Iterable::namespace_items() {
    NamespaceItems items;
    py::object sequence = py::reinterpret_steal<py::object>(
        pyutil::require(PySequence_Fast(py_obj.ptr(), "a sequence node holds a sequence")));
    Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence.ptr());
    items.reserve(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i)
        items.emplace_back(position_text(i), py::reinterpret_borrow<py::object>(
                                                 PySequence_Fast_GET_ITEM(sequence.ptr(), i)));
    return items;
}

void Iterable::process() {
    {
        ProcessingMark mark(processing_);
        Container::process();
    }
    own_positions_.clear();
    py::object sequence = py::reinterpret_steal<py::object>(
        pyutil::require(PySequence_Fast(py_obj.ptr(), "a sequence node holds a sequence")));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.ptr()); ++i)
        if (PySequence_Fast_GET_ITEM(sequence.ptr(), i) == py_obj.ptr())
            own_positions_.push_back(static_cast<size_t>(i));
}

void Iterable::add_child(const NodePtr& child) {
    // Positions are unique: no search for an earlier namesake while the items are filed.
    if (processing_ && child) return children.append(child->name, child);
    Container::add_child(child);
}

std::vector<py::object> Iterable::repointed_items(Container& container) {
    std::vector<py::object> values;
    values.reserve(children.size() + own_positions_.size());
    size_t own = 0;
    auto own_items_up_to = [&](size_t position) {
        while (own < own_positions_.size() && own_positions_[own] <= position) {
            values.push_back(py_obj);
            ++own;
        }
    };
    for (const auto& [name, child] : children) {
        own_items_up_to(values.size());
        Object& item = as_object(*child);
        item.reclass_instance(container);
        values.push_back(item.py_obj);
    }
    own_items_up_to(static_cast<size_t>(-1));
    return values;
}

py::object Iterable::public_view() const {
    return to_public(public_api::view_class("Iterable"));
}

void Iterable::set_child_value(Object& child) {
    child.reclass_instance(*this);
    pyutil::require(PySequence_SetItem(py_obj.ptr(), position_of(child), child.py_obj.ptr()));
}

void Iterable::remove_child_value(Object& child) {
    pyutil::require(PySequence_DelItem(py_obj.ptr(), position_of(child)));
}

py::object Iterable::bound_child_value(const Object& child) const {
    Py_ssize_t position = position_of(child);
    if (position >= PySequence_Size(py_obj.ptr())) return py::object();
    return pyutil::require_new(PySequence_GetItem(py_obj.ptr(), position));
}

void Iterable::restore_child_value(const Object& child, py::handle value) {
    pyutil::require(PySequence_SetItem(py_obj.ptr(), position_of(child), value.ptr()));
}

// ---- List

void List::reclass_instance(Container& container) {
    // The base rule is not applied to the list itself: a list subclass keeps its class.
    refill(py_obj, as_list(repointed_items(container)));
}

Actions List::compare(const NodePtr& new_obj) {
    auto fresh = std::dynamic_pointer_cast<List>(new_obj);
    if (!fresh) return replace_actions(*this, new_obj);
    Actions actions = update_actions(new_obj);
    if (actions.empty() || source_keeps_value(*this, *fresh)) return {};
    append(actions, dependent_updates());
    return actions;
}

py::object List::public_view() const {
    return to_public(public_api::view_class("List"));
}

// ---- Tuple

namespace {

// Whether the two tuples hold the same objects: an item made anew of the live class (a named
// tuple's row) equals the run's item, and must still replace it.
bool holds_same_objects(py::handle tuple, py::handle other) {
    Py_ssize_t size = PyTuple_GET_SIZE(tuple.ptr());
    if (size != PyTuple_GET_SIZE(other.ptr())) return false;
    for (Py_ssize_t i = 0; i < size; ++i)
        if (PyTuple_GET_ITEM(tuple.ptr(), i) != PyTuple_GET_ITEM(other.ptr(), i)) return false;
    return true;
}

}  // namespace

void Tuple::reclass_instance(Container& container) {
    py::tuple items(as_list(repointed_items(container)));
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(py_obj.ptr()));
    if (type == reinterpret_cast<PyObject*>(&PyTuple_Type)) {
        if (!holds_same_objects(py_obj, items)) py_obj = items;
        return;
    }
    // A tuple of a subclass (a named tuple) becomes one of the live class of its name, or stays
    // of its own class. Its class cannot be assigned (tuples are immutable): it is made anew.
    py::object target = py::reinterpret_borrow<py::object>(type);
    NodePtr found = container.lookup(py::cast<std::string>(target.attr("__name__")));
    // A live class of other fields (`namedtuple("Row", "a b")` saved as `"a b c"`) cannot hold
    // these items: the tuple keeps the new class, which the save binds under that name.
    if (found && PyType_Check(found->py_obj.ptr()) &&
        PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(found->py_obj.ptr()), &PyTuple_Type) &&
        user_values_equal(py::getattr(found->py_obj, "_fields", py::none()),
                          py::getattr(target, "_fields", py::none())))
        target = found->py_obj;
    if (target.ptr() == type && holds_same_objects(py_obj, items)) return;
    py::object make = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyTuple_Type))
                          .attr("__new__");
    py_obj = make(target, items);
}

Actions Tuple::compare(const NodePtr& new_obj) {
    auto fresh = std::dynamic_pointer_cast<Tuple>(new_obj);
    if (!fresh) return replace_actions(*this, new_obj);
    // A tuple whose values did not change stays the object the program holds.
    if (same_value(*fresh) || same_items(*this, *fresh) || source_keeps_value(*this, *fresh))
        return {};
    Actions actions{kind().action("DeepUpdate").create(self_node(), new_obj)};
    append(actions, dependent_updates());
    return actions;
}

py::object Tuple::public_view() const {
    return to_public(public_api::view_class("Tuple"));
}

// ---- actions

void IterableUpdate::execute(py::list actions) {
    record(actions);
    Object& live = as_object(*obj);
    if (!PyList_Check(live.py_obj.ptr()))
        throw py::type_error("a sequence update changes a list in place");
    saved_items = pyutil::require_new(PySequence_List(live.py_obj.ptr()));
    refill(live.py_obj, py::list());
    auto module = as_container(live.module());
    if (!module) throw std::runtime_error("Internal error: a list outside a module's tree");
    Object& fresh = as_object(*new_obj);
    fresh.reclass_instance(*module);
    auto items =
        py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(fresh.py_obj.ptr())));
    // A list that holds itself holds the live list there.
    for (size_t i = 0; i < items.size(); ++i)
        if (py::handle(items[i]).is(fresh.py_obj)) items[i] = live.py_obj;
    refill(live.py_obj, items);
}

void ListUpdate::rollback() {
    ObjectUpdate::rollback();
    if (!saved_items) return;  // never ran
    refill(obj->py_obj, saved_items);
}

void TupleDeepUpdate::execute(py::list actions) {
    record(actions);
    if (auto module = as_container(obj->module())) as_object(*new_obj).reclass_instance(*module);
    collect_references(obj->py_obj, new_obj->py_obj);
}

// ---- kinds

Kind& iterable_kind() {
    static Kind& k = []() -> Kind& {
        Kind& it =
            declare_kind<Iterable>(container_kind(), "Iterable",
                                   {.declared_abstract = true, .container_class = &in_containers});
        declare_action<IterableUpdate>(it, "Update");
        return it;
    }();
    return k;
}

Kind& list_kind() {
    static Kind& k = []() -> Kind& {
        Kind& l = declare_kind<List>(iterable_kind(), "List", {.matches = &list_matches});
        declare_action<ListUpdate>(l, "Update");
        return l;
    }();
    return k;
}

Kind& tuple_kind() {
    static Kind& k = []() -> Kind& {
        Kind& t = declare_kind<Tuple>(iterable_kind(), "Tuple", {.matches = &tuple_matches});
        declare_action<TupleDeepUpdate>(t, "DeepUpdate");
        return t;
    }();
    return k;
}

}  // namespace tolcore::objects
