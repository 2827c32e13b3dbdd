// C++ unit tests run inside one embedded interpreter. They link the core library and never
// import the extension module (both would register the same pybind11 types).
#include <gtest/gtest.h>
#include <pybind11/embed.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    pybind11::scoped_interpreter interpreter;
    return RUN_ALL_TESTS();
}
