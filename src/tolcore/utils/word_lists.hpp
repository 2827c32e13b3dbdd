// The words from which the anonymiser makes its aliases (`utils.word_lists`): constants only.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.word_lists: CAKE_WORDS (20), WORDS (2000) and ALIAS_WORDS, the two joined.
py::module_ word_lists_module();

}  // namespace tolcore::utils
