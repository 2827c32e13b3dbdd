// The program's objects that numpy's and pandas' values hold where the sweep of a save's run
// (sandbox_references.hpp) cannot see them: the elements of a numpy array of objects (and of a
// record array's fields of objects), the data and the labels of a pandas series or data frame,
// the labels of an index, the categories of a categorical. The run's text made them with its own
// enum members and instances of its own classes (`pd.Series([10, 20], index=[Color.RED,
// Color.BLUE])` saved anew): a fresh run's hold the module's own, so the live program's lookups
// by its members (`BY_COLOR[Color.RED]`) must find them there.
//
// An array's element and a series' or frame's data are written in place, through the array
// that holds them (a frame's column as its own view gives it); an index cannot change, so one
// whose labels change is made anew (`Index.map`, which keeps its name and kind) and given to its
// series or frame, and a categorical whose categories change is made anew with them (a frame's
// column put in its place). No type is looked up while its library is not loaded.
#pragma once

#include <functional>

#include <pybind11/pybind11.h>

namespace tolcore::objects {

namespace py = pybind11;

class LibraryItems {
public:
    // The live value of an item, or null when it stays.
    using Renew = std::function<py::object(py::handle)>;
    // Told of each item that stays (an instance to reclass).
    using Look = std::function<void(py::handle)>;

    LibraryItems();
    // Whether `value` is one of the values whose items are walked here.
    bool holds_items(py::handle value) const;
    // Walks the items of `value` (holds_items): each one that `renew` gives a live value for is
    // replaced by it, and `look` is told of the others. Answers what stands in place of `value`
    // (an index made anew), or null when `value` stays.
    py::object renew_items(py::handle value, const Renew& renew, const Look& look) const;

private:
    py::object walk(py::handle value, const Renew& renew, const Look& look) const;
    void data(py::handle series, const Renew& renew, const Look& look) const;
    void array(py::handle value, const Renew& renew, const Look& look) const;
    py::object index(py::handle value, const Renew& renew, const Look& look) const;
    // A categorical (or a series' `cat` accessor) whose categories hold items to renew: the
    // categorical made anew with them (`rename_categories`, which keeps its codes and order).
    py::object categorical(py::handle holder, const Renew& renew, const Look& look) const;
    void labels(py::handle owner, const char* axis, const Renew& renew, const Look& look) const;
    bool of_type(py::handle value, const py::object& type) const;

    // Null where the library is not loaded.
    py::object ndarray_, index_, series_, frame_, categorical_, categories_;
};

}  // namespace tolcore::objects
