#include "tolcore/objects/base/referrers.hpp"

#include <Python.h>
#include <frameobject.h>

#include <unordered_set>

#include "tolcore/compat.hpp"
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

    py::list direct = py::module_::import("gc").attr("get_referrers")(value);
    for (py::handle r : direct) {
        auto referrer = py::reinterpret_borrow<py::object>(r);
        if (PyDict_Check(r.ptr())) {
            found.push_back({referrer, referrer, false});
        } else if (is_frame(r)) {
            add_frame(referrer);
        } else if (py::object frame = suspended_frame(r)) {
            add_frame(frame);
        } else if (keeps_inline_attributes(r)) {
            // The generic getter makes the dictionary without running the class's own code.
            PyObject* dict = PyObject_GenericGetDict(r.ptr(), nullptr);
            if (!dict) throw py::error_already_set();
            found.push_back({referrer, py::reinterpret_steal<py::object>(dict), false});
        }
    }
    // Executing frames are never reported by the collector: walk every thread's stack.
    py::dict stacks = py::module_::import("sys").attr("_current_frames")();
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
    PyObject* locals = PyFrame_GetLocals(reinterpret_cast<PyFrameObject*>(frame.ptr()));
    if (!locals) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(locals);
}

void locals_to_fast(py::handle frame) {
    utils::locals_to_fast(frame);
}

void mapping_written(py::handle mapping) {
    // A class namespace: attribute lookups go through the type's cache, which must forget it.
    if (!PyDict_Check(mapping.ptr()) || !PyDict_GetItemString(mapping.ptr(), "__module__")) return;
    py::list owners = py::module_::import("gc").attr("get_referrers")(mapping);
    for (py::handle owner : owners) {
        if (!PyType_Check(owner.ptr())) continue;
        auto* type = reinterpret_cast<PyTypeObject*>(owner.ptr());
        if (compat::type_dict(type) == mapping.ptr()) PyType_Modified(type);
    }
}

}  // namespace tolcore::objects::referrers
