/*
 * Recognises instrumented code by searching one code object's own constants for the mode
 * variable's name; nested code objects are not entered.
 */
#include "tolcore/frame_reload/contract.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::frame_reload {

bool is_instrumented_code(py::handle code) {
    py::object constants =
        pyutil::require_new(PyObject_GetAttr(code.ptr(), pyutil::name<"co_consts">().ptr()));
    if (!PyTuple_Check(constants.ptr())) return false;
    py::handle mode = pyutil::name<"__zt_mode__">();
    for (py::handle constant : py::reinterpret_borrow<py::tuple>(constants)) {
        if (!PyUnicode_CheckExact(constant.ptr())) continue;
        // The pointer test is quick for a shared string; the text comparison catches an equal
        // string that is another object.
        if (constant.ptr() == mode.ptr() || PyUnicode_Compare(constant.ptr(), mode.ptr()) == 0)
            return true;
    }
    return false;
}

}  // namespace tolcore::frame_reload
