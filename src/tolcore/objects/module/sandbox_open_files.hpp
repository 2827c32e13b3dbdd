// Files the program holds open for writing while a save's new text runs. A top-level statement
// that opens a log for writing (`OUT = open("out.log", "w")`, `logging.FileHandler("app.log",
// mode="w")`) runs again in the save's run, and its open empties the file the program goes on
// writing through the object it keeps: the lines written so far are lost, and the program's next
// write, at the offset its own object had reached, leaves the file that long in NUL bytes. For
// the scope, an open on the thread that made it, through `open`, `io.open` or a `FileHandler`,
// whose mode empties the file (`"w"`, `"w+"`) and whose path names a file that one of the
// process's descriptors holds open for writing, opens it without emptying it, at its end and
// appending, in the mode it was asked for: what the run writes there (a header line) comes after
// the program's lines, and an object that a save binds anew (its statement edited) goes on
// after them too. Another file, a descriptor given as the file and the opens of other threads
// are as they would be; so is an `open` that the program replaced by its own.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace tolcore::objects {

namespace py = pybind11;

class HeldFilesKept {
public:
    HeldFilesKept();
    ~HeldFilesKept();
    HeldFilesKept(const HeldFilesKept&) = delete;
    HeldFilesKept& operator=(const HeldFilesKept&) = delete;

private:
    // The namespaces (the builtins and io modules, logging's FileHandler) whose `open` the
    // scope answers, each with the name it is bound under there.
    std::vector<std::pair<py::object, const char*>> answered_;
    py::object answer_;  // the scope's `open`, bound there
};

}  // namespace tolcore::objects
