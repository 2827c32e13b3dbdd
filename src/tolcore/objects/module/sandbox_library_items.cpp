#include "tolcore/objects/module/sandbox_library_items.hpp"

#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::objects {

namespace {

py::object type_of(const char* module, const char* name) {
    py::object library = pyutil::loaded_module(module);
    if (!library) return py::object();
    py::object type = user_attribute(library, py::str(name));
    return type && PyType_Check(type.ptr()) ? type : py::object();
}

// The items of an iterable value, in its order.
py::list items_of(py::handle value) {
    return py::reinterpret_steal<py::list>(pyutil::require(PySequence_List(value.ptr())));
}

// Whether a numpy dtype is that of Python objects (not a record dtype with object fields, whose
// elements are records).
bool of_objects(py::handle dtype) {
    py::object kind = user_attribute(dtype, py::str("kind"));
    return kind && PyUnicode_Check(kind.ptr()) && py::str(kind).equal(py::str("O"));
}

// Texts, numbers and None, which no run makes its own (a frame's column of a million names is
// passed over at the cost of a type test each).
bool plain_item(py::handle item) {
    PyObject* value = item.ptr();
    return value == Py_None || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) ||
           PyFloat_CheckExact(value) || PyBool_Check(value) || PyBytes_CheckExact(value);
}

}  // namespace

LibraryItems::LibraryItems()
    : ndarray_(type_of("numpy", "ndarray")),
      index_(type_of("pandas", "Index")),
      series_(type_of("pandas", "Series")),
      frame_(type_of("pandas", "DataFrame")),
      categorical_(type_of("pandas", "Categorical")),
      categories_(type_of("pandas", "CategoricalDtype")) {}

bool LibraryItems::of_type(py::handle value, const py::object& type) const {
    return type && has_type(value, type);
}

bool LibraryItems::holds_items(py::handle value) const {
    return of_type(value, ndarray_) || of_type(value, index_) || of_type(value, series_) ||
           of_type(value, frame_) || of_type(value, categorical_);
}

py::object LibraryItems::renew_items(py::handle value, const Renew& renew, const Look& look) const {
    // The library's own code answers here: a value it cannot walk (a frame whose columns fail
    // to be read) stays as it is.
    try {
        return walk(value, renew, look);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
        return py::object();
    }
}

py::object LibraryItems::walk(py::handle value, const Renew& renew, const Look& look) const {
    if (of_type(value, ndarray_)) {
        array(value, renew, look);
    } else if (of_type(value, index_)) {
        return index(value, renew, look);
    } else if (of_type(value, categorical_)) {
        return categorical(value, renew, look);
    } else if (of_type(value, series_)) {
        labels(value, "index", renew, look);
        if (of_type(value.attr("dtype"), categories_))
            return categorical(value.attr("cat"), renew, look);
        data(value, renew, look);
    } else if (of_type(value, frame_)) {
        labels(value, "index", renew, look);
        labels(value, "columns", renew, look);
        // The columns that hold objects, found by their types (a wide frame of numbers reads no
        // column), each as the frame's own view of its block; a categorical column is put anew
        // in its place.
        py::list types = items_of(value.attr("dtypes"));
        py::object columns = value.attr("iloc");
        py::object rows = pyutil::require_new(PySlice_New(nullptr, nullptr, nullptr));
        for (size_t at = 0; at < types.size(); ++at) {
            const bool categorical_column = of_type(types[at], categories_);
            if (!categorical_column && !of_objects(types[at])) continue;
            py::object column = columns[py::make_tuple(rows, py::int_(at))];
            if (!categorical_column)
                data(column, renew, look);
            else if (py::object live = categorical(column.attr("cat"), renew, look))
                value.attr("isetitem")(py::int_(at), live);
        }
    }
    return py::object();
}

void LibraryItems::data(py::handle series, const Renew& renew, const Look& look) const {
    // Only a series of objects gives its own array (others give a copy, or have no objects).
    if (of_objects(series.attr("dtype"))) array(series.attr("to_numpy")(), renew, look);
}

void LibraryItems::array(py::handle value, const Renew& renew, const Look& look) const {
    if (!of_type(value, ndarray_)) return;
    py::object dtype = value.attr("dtype");
    // A record array's fields that hold objects, each through the array's view of it.
    if (py::object fields = dtype.attr("names"); !fields.is_none()) {
        for (py::handle field : fields)
            if (pyutil::truth(dtype[field].attr("hasobject"))) array(value[field], renew, look);
        return;
    }
    if (!of_objects(dtype)) return;
    const bool writeable = pyutil::truth(value.attr("flags").attr("writeable"));
    // The elements in the array's order, whatever its shape; each written back by its place.
    py::object flat = value.attr("flat");
    py::list items = items_of(flat);
    for (size_t i = 0; i < items.size(); ++i) {
        py::object item = items[i];
        if (plain_item(item)) continue;
        py::object live = renew(item);
        if (live && writeable)
            pyutil::require(PyObject_SetItem(flat.ptr(), py::int_(i).ptr(), live.ptr()));
        else
            look(item);
    }
}

py::object LibraryItems::index(py::handle value, const Renew& renew, const Look& look) const {
    if (!of_objects(value.attr("dtype"))) return py::object();
    bool changed = false;
    for (py::handle label : items_of(value)) {
        if (plain_item(label)) continue;
        if (renew(label))
            changed = true;
        else
            look(label);
    }
    if (!changed) return py::object();
    py::cpp_function live_label([&renew](py::handle label) -> py::object {
        py::object live = renew(label);
        return live ? live : py::reinterpret_borrow<py::object>(label);
    });
    return value.attr("map")(live_label);
}

py::object LibraryItems::categorical(py::handle holder, const Renew& renew,
                                     const Look& look) const {
    py::object live = index(holder.attr("categories"), renew, look);
    if (!live) return py::object();
    return holder.attr("rename_categories")(live);
}

void LibraryItems::labels(py::handle owner, const char* axis, const Renew& renew,
                          const Look& look) const {
    py::object labels = owner.attr(axis);
    if (!of_type(labels, index_)) return;
    if (py::object live = index(labels, renew, look)) py::setattr(owner, axis, live);
}

}  // namespace tolcore::objects
