/*
 * Keeps the accessor objects of three pandas classes on entry and, on exit, puts back those that
 * an accessor of an equally named class has replaced. The two steps share the context's `saved`
 * attribute: `enter` fills it with pairs of a class and its accessors by name, `leave` resets it
 * to None and walks the pairs. When pandas is not loaded the list stays empty, and leaving changes
 * nothing.
 */
#include "tolcore/integrations/pandas_accessors.hpp"

#include <array>

#include "tolcore/compat.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/pyutil/dicts.hpp"
#include "tolcore/pyutil/imports.hpp"

namespace tolcore::integrations {

namespace {

// The classes of pandas on which the program registers accessors.
constexpr std::array<const char*, 3> kAccessorHolders{"DataFrame", "Series", "Index"};

// The class an accessor object of pandas makes its accessors of, or None for another value.
py::object accessor_class(py::handle accessor) {
    py::object cls = py::getattr(accessor, "_accessor", py::none());
    return PyType_Check(cls.ptr()) ? cls : py::none();
}

// Both classes have the same module and qualified name: the run's class of a live one.
bool same_definition(py::handle a, py::handle b) {
    for (const char* name : {"__module__", "__qualname__"}) {
        py::object x = py::getattr(a, name, py::none());
        py::object y = py::getattr(b, name, py::none());
        if (x.is_none() || !x.equal(y)) return false;
    }
    return true;
}

void enter(py::handle self) {
    py::list saved;
    // Stored before it is filled, so that `leave` finds the classes noted so far when a later step
    // raises.
    self.attr("saved") = saved;
    py::object pandas = pyutil::loaded_module("pandas");
    if (!pandas) return;
    for (const char* name : kAccessorHolders) {
        py::object cls = py::getattr(pandas, name, py::none());
        if (!PyType_Check(cls.ptr())) continue;
        py::object names = py::getattr(cls, "_accessors", py::none());
        if (names.is_none()) continue;
        PyObject* own = compat::type_dict(cls);
        py::dict held;
        for (py::handle accessor_name : py::list(names)) {
            py::object value = pyutil::dict_entry(own, accessor_name);
            if (value && !accessor_class(value).is_none()) held[accessor_name] = value;
        }
        if (!held.empty()) saved.append(py::make_tuple(cls, held));
    }
}

void leave(py::handle self) {
    py::object saved = self.attr("saved");
    if (saved.is_none()) return;
    // Reset before the loop, so a second `leave` returns at the check above.
    self.attr("saved") = py::none();
    for (py::handle entry : saved) {
        py::object cls = entry[py::int_(0)];
        py::dict held = entry[py::int_(1)];
        PyObject* own = compat::type_dict(cls);
        for (auto item : held) {
            py::object now = pyutil::dict_entry(own, item.first);
            // An accessor that is gone from the class stays gone, and one that is still the same
            // object needs no write.
            if (!now || now.is(item.second)) continue;
            py::object run_class = accessor_class(now);
            // With `geo` held for class `Geo` of module `shop`, a new `geo` made of `shop.Geo` is
            // replaced by the held one; one made of `shop.Area` stays.
            if (run_class.is_none() || !same_definition(run_class, accessor_class(item.second)))
                continue;
            // Set through the type, not written into `own`: a direct write would bypass the
            // interpreter's cache of type attributes.
            py::setattr(cls, item.first, item.second);
        }
    }
}

}  // namespace

py::object make_pandas_reload_context_class(py::module_& m) {
    return make_reload_context_class(
        m, "PandasReloadContext",
        "While entered, the accessors registered on pandas' classes are kept, and put back where "
        "the new text's run registered its own class of the same name.",
        &enter, &leave);
}

}  // namespace tolcore::integrations
