// set_parents: a walk over a syntax tree that links every node to its parent (as its `par`
// attribute) as the consumer reaches it.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::source_model {

// A lazy pre-order iterator over the nodes below `tree`; each node yielded already has `par`.
pybind11::object set_parents(pybind11::object tree);

}  // namespace tolcore::source_model
