#include "tolcore/utils/greenlet_frames.hpp"

#include "tolcore/pyutil/imports.hpp"

namespace tolcore::utils {

std::vector<py::object> suspended_greenlet_frames() {
    std::vector<py::object> frames;
    py::object greenlets = pyutil::loaded_module("greenlet");
    if (!greenlets) return frames;
    py::object type = greenlets.attr("greenlet");
    if (!PyType_Check(type.ptr())) return frames;
    auto* greenlet_type = reinterpret_cast<PyTypeObject*>(type.ptr());
    py::list objects = pyutil::import_module("gc").attr("get_objects")();
    for (py::handle object : objects) {
        // By the real type: a greenlet subclass's own attributes are never asked.
        if (!PyObject_TypeCheck(object.ptr(), greenlet_type)) continue;
        // greenlet's own descriptor: None for one that runs, has not started or has ended.
        py::object frame = type.attr("gr_frame").attr("__get__")(object);
        if (!frame.is_none()) frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace tolcore::utils
