/*
 * Checks the C++ path helpers against pathlib itself, run in the embedded interpreter, so the
 * expected values are computed rather than written out. The first test gives the same spellings to
 * both sides and compares parts, text, absolute form, name and suffix. The second puts a path
 * property on a class made at run time and follows one value from stored text to Path object.
 */
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "tolcore/pyutil/paths.hpp"

#include <string>

namespace py = pybind11;
using namespace tolcore::pyutil;

namespace {

py::object pathlib() {
    return py::module_::import("pathlib");
}

// Spellings whose reading pathlib and the engine's text forms must agree on.
const char* const kSpellings[] = {
    "",         ".",    "a.py",    "./a.py",  "a//b.py", "a/./b/",
    "a/../b",   "/",    "//",      "///",     "//a/b",   "///a/b",
    "/a/b/",    "../x", ".hidden", "a/.",     "a/..",    "caf\u00e9/x.py",
    "a.tar.gz", ".pyc", "a.",      "a/b.py/", "/x.pyc",
};

}  // namespace

TEST(Paths, ReadTextAsPathlibDoes) {
    py::list spellings;
    for (const char* text : kSpellings) spellings.append(py::str(text));
    // Where the filesystem encoding is UTF-8, the byte 0xff cannot be decoded and fsdecode turns
    // it into a lone surrogate, so the helpers must also take text that has no UTF-8 form.
    spellings.append(py::module_::import("os").attr("fsdecode")(py::bytes("bad\xff/x.py")));
    for (py::handle text : spellings) {
        py::object pure = pathlib().attr("PurePosixPath")(text);
        // The repr escapes a lone surrogate, which a direct cast of the text to std::string could
        // not encode.
        SCOPED_TRACE(py::repr(text).cast<std::string>());
        EXPECT_TRUE(py::list(pure.attr("parts")).equal(path_parts(text)));
        EXPECT_TRUE(py::str(pure).equal(normal_path(text)));
        py::object absolute = pathlib().attr("Path")(text).attr("absolute")();
        EXPECT_TRUE(py::str(absolute).equal(absolute_path(text)));
        EXPECT_TRUE(py::str(pure.attr("name")).equal(path_name(text)));
        EXPECT_TRUE(py::str(pure.attr("suffix")).equal(path_suffix(text)));
        // A Path argument reads as its text.
        EXPECT_TRUE(normal_path(pure).equal(normal_path(text)));
    }
}

TEST(Paths, APathPropertyKeepsTextUntilItIsRead) {
    py::dict ns;
    ns["path"] = path_property("path");
    py::object cls = py::module_::import("builtins").attr("type")("Holder", py::make_tuple(), ns);
    py::object holder = cls();
    holder.attr("path") = py::str("./a.py");
    py::dict own = holder.attr("__dict__");
    EXPECT_TRUE(py::isinstance<py::str>(own["path"]));
    EXPECT_EQ(stored_path(holder, "path").cast<std::string>(), "./a.py");
    py::object read = holder.attr("path");
    EXPECT_TRUE(read.equal(pathlib().attr("Path")("a.py")));
    // The first read puts the Path it returns in place of the stored text. The next read therefore
    // gives the same object, and stored_path changes from "./a.py" to "a.py".
    EXPECT_TRUE(py::object(own["path"]).is(read));
    EXPECT_TRUE(py::object(holder.attr("path")).is(read));
    EXPECT_EQ(stored_path(holder, "path").cast<std::string>(), "a.py");
    // What is no text is kept as it is; an attribute never set is missing.
    holder.attr("path") = py::none();
    EXPECT_TRUE(py::object(holder.attr("path")).is_none());
    EXPECT_FALSE(py::hasattr(cls(), "path"));
}
