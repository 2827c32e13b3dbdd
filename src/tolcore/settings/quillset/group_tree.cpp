/*
 * Gives each settings group its own copies of the declared variables and turns them into a linked,
 * typed tree. group_init makes the copies, then group_process links the children, works out their
 * types and starts their values; root_process begins this at the top. Flattening, error collection
 * and copying all rest on the _children lists that processing fills, so they come after it. Nested
 * groups are reached through their Python methods, not by direct C++ calls, so an override in a
 * subclass takes part.
 */
#include "tolcore/settings/quillset/group_tree.hpp"

#include <algorithm>

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/settings/quillset/bound_vars.hpp"
#include "tolcore/settings/quillset/variables.hpp"

namespace tolcore::settings::quillset {

using namespace pybind11::literals;
using pyutil::name;
using pyutil::truth;

namespace {

// The attribute names visible on the instance, ascending by code point (dir() sorts them).
py::list name_list(py::handle self) {
    return py::list(pyutil::import_module("builtins").attr("dir")(self));
}

// Annotations of the class and its bases; where several levels annotate one name the most
// basic class's wins. Each class's own table only (class annotations are not inherited).
py::dict merged_annotations(py::handle self) {
    py::dict merged;
    py::tuple mro = py::type::of(self).attr(name<"__mro__">());
    // The order runs from the class itself to object, and each update overwrites: if a base
    // declares port as int and its subclass as str, the result is int.
    for (auto cls : mro) {
        py::object table = cls.attr(name<"__dict__">()).attr("get")("__annotations__");
        if (!table.is_none()) merged.attr("update")(table);
    }
    return merged;
}

}  // namespace

void group_init(const Lib& L, py::handle self, py::handle group_name) {
    base_init(self);
    py::setattr(self, name<"_children">(), py::list());
    py::setattr(self, name<"_name">(), group_name);
    py::object deepcopy = pyutil::import_module("copy").attr("deepcopy");
    BoundVars bound(self, L);
    for (auto n : name_list(self)) {
        py::object obj = bound.var(n);
        // The copy on the instance shadows the declaration on the class, so the names, types and
        // values set later do not reach the class.
        if (obj) py::setattr(self, n, deepcopy(obj));
    }
}

void root_process(py::handle self) {
    // Must precede _process, which hands _root down to every child.
    py::setattr(self, name<"_root">(), self);
    self.attr(name<"_process">())();
}

void group_process(py::object self, const Lib& L) {
    py::list children = raw_get(self, name<"_children">());
    // Emptied first so that processing a group again does not list its children twice.
    children.attr("clear")();
    py::dict annotations_by_name = merged_annotations(self);
    py::object typing = pyutil::import_module("typing");
    py::object union_type = pyutil::import_module("types").attr("UnionType");
    py::handle none_type = reinterpret_cast<PyObject*>(Py_TYPE(Py_None));

    BoundVars bound(self, L);
    for (auto child_name : name_list(self)) {
        py::object child = bound.var(child_name);
        if (!child) continue;
        // _root and _parent are attributes that refer to groups too. Without this test a group
        // could adopt its own parent as a child and recurse without end.
        if (child.is(self.attr(name<"_root">())) || child.is(self.attr(name<"_parent">())))
            continue;
        // The links are set before the child is processed, because a nested group passes its own
        // _root on to its children.
        py::setattr(child, name<"_name">(), child_name);
        py::setattr(child, name<"_root">(), self.attr(name<"_root">()));
        py::setattr(child, name<"_parent">(), self);
        children.append(child);
        if (is_instance(child, L.VarGroup)) {
            child.attr(name<"_process">())();
        } else if (is_instance(child, L.FinalVar)) {
            // A name without an annotation gives None, which has no origin and is stored as _type_
            // unchanged.
            py::object t = annotations_by_name.attr("get")(child_name);
            py::object origin = typing.attr("get_origin")(t);
            bool optional = false;
            if (origin.is(typing.attr("Union")) || origin.is(union_type))
                optional =
                    truth(typing.attr("get_args")(t).attr(name<"__contains__">())(none_type));
            py::setattr(child, name<"_optional">(), py::bool_(optional));
            // Optional[int] has the arguments (int, NoneType), so _type_ becomes int and _optional
            // true. Union[int, str] has no NoneType and is kept whole.
            py::setattr(child, name<"_type_">(),
                        optional ? py::object(typing.attr("get_args")(t)[py::int_(0)]) : t);
            child.attr(name<"_init_value">())();
        }
        // Set after the initial value: until then, reading the name through the group gives the
        // variable object and not its value.
        py::setattr(child, name<"_ready">(), py::bool_(true));
    }
    py::setattr(self, name<"_ready">(), py::bool_(true));
}

py::list group_flat(py::object self, const Lib& L) {
    py::list flat;
    for (auto child : raw_get(self, name<"_children">())) {
        if (is_instance(child, L.VarGroup)) {
            for (auto v : child.attr(name<"_flat">())) flat.append(v);
        } else if (is_instance(child, L.FinalVar)) {
            flat.append(child);
        }
    }
    // Sorted again at each level, because appending the lists of nested groups does not keep the
    // names in order overall.
    flat.attr("sort")("key"_a = pyutil::import_module("operator").attr("attrgetter")("_fullname"));
    return flat;
}

py::list group_errors(py::object self) {
    py::list errors;
    for (auto var : self.attr(name<"_flat">()))
        for (auto error : var.attr(name<"_get_errors">())()) errors.append(error);
    return errors;
}

void group_validate(py::object self, const Lib& L) {
    py::list errors = self.attr(name<"_errors">());
    if (py::len(errors) > 0) pyutil::raise(L.ValidationErrors(errors));
}

void group_copy_from(py::object self, py::object other, const Lib& L) {
    py::list mine = raw_get(self, name<"_children">());
    py::list theirs = py::list(other.attr(name<"_children">()));
    // Children are paired by position, not by name; with three on one side and two on the other,
    // two pairs are copied. Trees of one class line up because processing lists children in name
    // order.
    const size_t n = std::min(py::len(mine), py::len(theirs));
    for (size_t i = 0; i < n; ++i) {
        py::object a = mine[i], b = theirs[i];
        // The kind of the receiving child decides. A variable's _value is written directly,
        // without going through _set_value.
        if (is_instance(a, L.VarGroup))
            a.attr("copy_from")(b);
        else
            py::setattr(a, name<"_value">(), b.attr(name<"_value">()));
    }
}

}  // namespace tolcore::settings::quillset
