#include "tolcore/objects/base/referrers.hpp"

#include <Python.h>
#include <frameobject.h>

#include <unordered_map>
#include <unordered_set>

#include "tolcore/compat.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"
#include "tolcore/utils/frames.hpp"

namespace tolcore::objects::referrers {

namespace {

// The frame of a suspended generator, coroutine or async generator; None when it has finished.
py::object suspended_frame(py::handle obj) {
    PyObject* o = obj.ptr();
    if (PyGen_Check(o)) return obj.attr("gi_frame");
    if (PyCoro_CheckExact(o)) return obj.attr("cr_frame");
    if (PyAsyncGen_CheckExact(o)) return obj.attr("ag_frame");
    return py::object();
}

bool keeps_inline_attributes(py::handle obj) {
    return (Py_TYPE(obj.ptr())->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0;
}

// Every class namespace holds "__module__"; other dictionaries rarely do.
bool may_be_class_namespace(py::handle mapping) {
    if (!PyDict_Check(mapping.ptr())) return false;
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), pyutil::name<"__module__">().ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return found != nullptr;
}

// Finds the owners of the given class namespaces by walking object's tree of subclasses once;
// stops as soon as each has its owner. Cheap beside a pass over the heap: classes are few.
void find_namespace_owners(std::unordered_map<PyObject*, py::object>& owners) {
    size_t missing = owners.size();
    if (!missing) return;
    // The unbound method works for every class, metaclasses included.
    py::object subclasses =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))
            .attr("__dict__")["__subclasses__"];
    std::unordered_set<PyObject*> seen;
    std::vector<py::object> pending{
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))};
    while (!pending.empty() && missing) {
        py::object cls = std::move(pending.back());
        pending.pop_back();
        auto it = owners.find(compat::type_dict(cls));
        if (it != owners.end() && !it->second) {
            it->second = cls;
            --missing;
        }
        for (py::handle sub : subclasses(cls))
            if (seen.insert(sub.ptr()).second)
                pending.push_back(py::reinterpret_borrow<py::object>(sub));
    }
}

}  // namespace

bool is_frame(py::handle obj) {
    return obj && PyFrame_Check(obj.ptr());
}

std::vector<Referrer> find(py::handle value) {
    std::vector<Referrer> found;
    std::unordered_set<PyObject*> frames;
    auto add_frame = [&](py::object frame) {
        if (!is_frame(frame) || !frames.insert(frame.ptr()).second) return;
        found.push_back({frame, py::object(), true});
    };

    std::unordered_map<PyObject*, py::object> class_namespaces;
    py::list direct = pyutil::import_module("gc").attr("get_referrers")(value);
    for (py::handle r : direct) {
        auto referrer = py::reinterpret_borrow<py::object>(r);
        if (PyDict_Check(r.ptr())) {
            found.push_back({referrer, referrer, false});
            if (may_be_class_namespace(r)) class_namespaces.emplace(r.ptr(), py::object());
        } else if (is_frame(r)) {
            add_frame(referrer);
        } else if (py::object frame = suspended_frame(r)) {
            add_frame(frame);
        } else if (keeps_inline_attributes(r)) {
            // The generic getter makes the dictionary without running the class's own code.
            found.push_back(
                {referrer, pyutil::require_new(PyObject_GenericGetDict(r.ptr(), nullptr)), false});
        }
    }
    find_namespace_owners(class_namespaces);
    for (Referrer& r : found)
        if (!r.is_frame) {
            auto it = class_namespaces.find(r.mapping.ptr());
            if (it != class_namespaces.end()) r.namespace_of = it->second;
        }
    // Executing frames are never reported by the collector: walk every thread's stack.
    py::dict stacks = pyutil::import_module("sys").attr("_current_frames")();
    for (auto item : stacks) {
        auto frame = py::reinterpret_borrow<py::object>(item.second);
        while (frame) {
            add_frame(frame);
            PyFrameObject* back = PyFrame_GetBack(reinterpret_cast<PyFrameObject*>(frame.ptr()));
            frame = back ? py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(back))
                         : py::object();
        }
    }
    return found;
}

py::object frame_locals(py::handle frame) {
    return pyutil::require_new(PyFrame_GetLocals(reinterpret_cast<PyFrameObject*>(frame.ptr())));
}

void locals_to_fast(py::handle frame) {
    utils::locals_to_fast(frame);
}

py::object namespace_owner(py::handle mapping) {
    if (!may_be_class_namespace(mapping)) return py::object();
    std::unordered_map<PyObject*, py::object> owners{{mapping.ptr(), py::object()}};
    find_namespace_owners(owners);
    return owners.begin()->second;
}

void namespace_written(py::handle cls) {
    // Attribute lookups and the specialised instructions go through the class's version tag.
    if (cls) PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
}

}  // namespace tolcore::objects::referrers
