/*
 * Walks a syntax tree depth first with an explicit stack of parents and their child iterators,
 * setting `par` on one node per step. The root is neither yielded nor given a `par`.
 */
#include "tolcore/source_model/parent_links.hpp"
#include "tolcore/pyutil/imports.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace tolcore::source_model {

namespace py = pybind11;

py::object set_parents(py::object tree) {
    auto iter_children = pyutil::import_module("ast").attr("iter_child_nodes");
    auto stack = std::make_shared<std::vector<std::pair<py::object, py::iterator>>>();
    stack->emplace_back(tree, py::iter(iter_children(tree)));
    // A fresh object that marks the end: the two-argument iter stops once the callable returns it.
    py::object done = pyutil::import_module("builtins").attr("object")();
    auto next = py::cpp_function([stack, iter_children, done]() -> py::object {
        while (!stack->empty()) {
            auto& [parent, it] = stack->back();
            if (it == py::iterator::sentinel()) {
                stack->pop_back();
                continue;
            }
            py::object child = py::reinterpret_borrow<py::object>(*it);
            // Advance before the emplace_back below, which may reallocate the stack and invalidate
            // `parent` and `it`.
            ++it;
            child.attr("par") = parent;
            stack->emplace_back(child, py::iter(iter_children(child)));
            return child;
        }
        return done;
    });
    return pyutil::import_module("builtins").attr("iter")(next, done);
}

}  // namespace tolcore::source_model
