#include "tolcore/code_tools/lazy_iterator.hpp"

namespace tolcore::code_tools {

namespace {

struct LazyIterator {
    NextItem next;
    bool done = false;
};

// Registered once per process: pybind11 refuses a second registration of one C++ type, and the
// package initialisation may run again after a failure.
py::handle iterator_type() {
    if (auto* info = py::detail::get_type_info(typeid(LazyIterator)))
        return reinterpret_cast<PyObject*>(info->type);
    return py::class_<LazyIterator>(py::handle(), "lazy_iterator", py::module_local())
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](LazyIterator& it) {
                 if (it.done) throw py::stop_iteration();
                 py::object item = it.next();
                 if (!item) {
                     it.done = true;
                     it.next = nullptr;  // drops what the producer holds
                     throw py::stop_iteration();
                 }
                 return item;
             })
        .release();
}

}  // namespace

py::object lazy_iterator(NextItem next) {
    iterator_type();
    return py::cast(LazyIterator{std::move(next)});
}

}  // namespace tolcore::code_tools
