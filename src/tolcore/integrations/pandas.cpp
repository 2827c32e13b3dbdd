#include "tolcore/integrations/pandas.hpp"

#include <string_view>

#include "tolcore/integrations/package.hpp"
#include "tolcore/integrations/pandas_accessors.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/objects/base/kind_bindings.hpp"
#include "tolcore/objects/base/user_values.hpp"
#include "tolcore/objects/values/high_priority.hpp"
#include "tolcore/objects/values/kept_values.hpp"
#include "tolcore/objects/values/values.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace objects = tolcore::objects;

namespace {

// A frame or series of the same content as the one the program holds stays in place, and so
// does one whose statements did not change, with what the program made of it since (the rows it
// added, the values it set), as a variable keeps its value (kept_values.hpp).
class PandasObject : public objects::HighPriorityObject {
public:
    using HighPriorityObject::HighPriorityObject;
    // `equals` reads the data and the values of the labels: the labels' names and type (what
    // `Index.identical` adds) tell two frames or series apart as well. Both compare the elements
    // with their own ==, which raises for elements that hold arrays (a column of records): such
    // frames cannot be compared, and count as other values.
    bool same_value(const objects::BaseObject& other) const override {
        return objects::user_method_true(py_obj, "equals", other.py_obj) &&
               same_labels(other, "index");
    }
    objects::Actions compare(const objects::NodePtr& new_obj) override {
        objects::Actions actions = Object::compare(new_obj);
        if (!actions.empty() && objects::source_keeps_value(*this, *objects::as_object(new_obj)))
            return {};
        return actions;
    }

protected:
    bool same_labels(const objects::BaseObject& other, const char* axis) const {
        py::object mine = objects::user_attribute(py_obj, py::str(axis));
        py::object theirs = objects::user_attribute(other.py_obj, py::str(axis));
        return mine && theirs && objects::user_method_true(mine, "identical", theirs);
    }
};

class DataframeObject : public PandasObject {
public:
    using PandasObject::PandasObject;
    bool same_value(const objects::BaseObject& other) const override {
        return PandasObject::same_value(other) && same_labels(other, "columns");
    }
};

// A series' name is what a frame made of it names its column after.
class SeriesObject : public PandasObject {
public:
    using PandasObject::PandasObject;
    bool same_value(const objects::BaseObject& other) const override {
        return PandasObject::same_value(other) &&
               objects::user_values_equal(py_obj.attr("name"), other.py_obj.attr("name"));
    }
};

// Exactly the type pandas names `name`, when the program has loaded pandas. The type's own name
// is read first: the tree asks of every value it mirrors (each item of a list of a million
// records), and most are of another type.
bool is_pandas_type(py::handle value, const char* name) {
    if (std::string_view(Py_TYPE(value.ptr())->tp_name) != name) return false;
    PyObject* modules = PySys_GetObject("modules");
    if (!modules) return false;
    PyObject* pandas = PyDict_GetItemString(modules, "pandas");
    if (!pandas) return false;
    py::object type = py::reinterpret_steal<py::object>(PyObject_GetAttrString(pandas, name));
    if (!type) {
        PyErr_Clear();
        return false;
    }
    return reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())) == type.ptr();
}

bool is_dataframe(objects::Kind&, py::handle, py::handle value, objects::Container*) {
    return is_pandas_type(value, "DataFrame");
}

bool is_series(objects::Kind&, py::handle, py::handle value, objects::Container*) {
    return is_pandas_type(value, "Series");
}

objects::Kind& dataframe_kind() {
    static objects::Kind& k = objects::declare_kind<DataframeObject>(
        objects::high_priority_object_kind(), "Dataframe", {.matches = &is_dataframe});
    return k;
}

objects::Kind& series_kind() {
    static objects::Kind& k = objects::declare_kind<SeriesObject>(
        objects::high_priority_object_kind(), "Series", {.matches = &is_series});
    return k;
}

void bind_kinds(py::module_& m) {
    // pybind11 registers a class once per process: a later body binds the made classes.
    static PyObject* made[2] = {nullptr, nullptr};
    if (!made[0]) {
        objects::values_module();
        auto frame = objects::bind_kind<DataframeObject, objects::HighPriorityObject>(
            m, dataframe_kind(), "DataframeObject");
        objects::bind_node_constructor(frame, dataframe_kind(), objects::NodeFields::plain);
        auto series = objects::bind_kind<SeriesObject, objects::HighPriorityObject>(
            m, series_kind(), "SeriesObject");
        objects::bind_node_constructor(series, series_kind(), objects::NodeFields::plain);
        made[0] = frame.ptr();
        made[1] = series.ptr();
    } else {
        m.attr("DataframeObject") = py::handle(made[0]);
        m.attr("SeriesObject") = py::handle(made[1]);
    }
}

}  // namespace

void pandas_body(py::module_& m) {
    bind_kinds(m);
    make_pandas_reload_context_class(m);
    record_builder(m, "PandasPlugin", plugin_class(),
                   "Object kinds that compare pandas data frames and series by content, and the "
                   "program's accessors kept across a save's run.")
        .attr("name", py::str("Pandas"))
        .def(
            "reload_context",
            [](py::handle, py::object first, py::object second) {
                return integrations_module("pandas").attr("PandasReloadContext")(first, second);
            },
            py::arg("first"), py::arg("second"))
        .def("equality_comparers",
             [](py::handle) {
                 return py::list(py::make_tuple(objects::class_of(&dataframe_kind()),
                                                objects::class_of(&series_kind())));
             })
        .build_dataclass_into_module();
    m.attr("__all__") = py::list(
        py::make_tuple("PandasPlugin", "PandasReloadContext", "DataframeObject", "SeriesObject"));
}

py::object pandas_plugin_class() {
    return integrations_module("pandas").attr("PandasPlugin");
}

}  // namespace tolcore::integrations
