// The words from which the anonymiser makes its aliases (`utils.word_lists`): constants only.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace tolcore::utils {

namespace py = pybind11;

// tolvane.tolcore.utils.word_lists: CAKE_WORDS (20), WORDS (2000) and ALIAS_WORDS, the two joined.
py::module_ word_lists_module();

// ALIAS_WORDS[i] and its length, read from the tables the lists are made of, without making them.
std::size_t alias_word_count();
const char* alias_word(std::size_t i);

}  // namespace tolcore::utils
