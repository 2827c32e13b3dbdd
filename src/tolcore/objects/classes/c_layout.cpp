#include "tolcore/objects/classes/c_layout.hpp"

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/names.hpp"

namespace tolcore::objects {

namespace {

bool derives_from(py::handle cls, py::handle base) {
    return PyType_Check(base.ptr()) &&
           PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                            reinterpret_cast<PyTypeObject*>(base.ptr()));
}

// The fields that an entry of the class's own namespace lists (`_fields_` holds (name, type[,
// bits]) tuples, `_anonymous_` names), each with the descriptor the layout made for it.
void append_own_entries(std::vector<std::string>& layout, py::handle cls, const char* entry) {
    py::object listed = own_attribute(cls, py::str(entry));
    if (!listed || listed.is_none()) return;
    layout.push_back(entry);
    for (py::handle item : listed) {
        py::object name = PyTuple_Check(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) > 0
                              ? py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(item.ptr(), 0))
                              : py::reinterpret_borrow<py::object>(item);
        std::string text = py::str(name).cast<std::string>();
        // The descriptor that the layout made for the field: its type's name, its offset and
        // its size (or bits).
        if (py::object field = own_attribute(cls, name))
            text += " " + py::repr(field).cast<std::string>();
        layout.push_back(std::move(text));
    }
}

}  // namespace

std::vector<std::string> c_layout(py::handle cls) {
    py::object ctypes = pyutil::loaded_module(pyutil::name<"_ctypes">());
    if (!ctypes || !PyType_Check(cls.ptr())) return {};
    if (!derives_from(cls, ctypes.attr("Structure")) && !derives_from(cls, ctypes.attr("Union")))
        return {};
    std::vector<std::string> layout{
        "size " + py::repr(ctypes.attr("sizeof")(cls)).cast<std::string>(),
        "alignment " + py::repr(ctypes.attr("alignment")(cls)).cast<std::string>()};
    append_own_entries(layout, cls, "_fields_");
    append_own_entries(layout, cls, "_anonymous_");
    return layout;
}

}  // namespace tolcore::objects
