#include "tolcore/objects/module/sandbox_standard_streams.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/utils/error_output.hpp"

namespace tolcore::objects {

namespace {

constexpr std::array<const char*, 3> kStreams = {"stdin", "stdout", "stderr"};

// The streams that runs replaced, kept for good (a list made at the first replacement).
PyObject* replaced_streams = nullptr;

void keep(py::handle stream) {
    try {
        stream.attr("flush")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // one whose file cannot take it keeps it
    }
    if (!replaced_streams) replaced_streams = pyutil::require(PyList_New(0));
    pyutil::require(PyList_Append(replaced_streams, stream.ptr()));
}

}  // namespace

StandardStreamsKept::StandardStreamsKept() {
    for (size_t i = 0; i < kStreams.size(); ++i)
        if (PyObject* stream = PySys_GetObject(kStreams[i]))  // borrowed
            before_[i] = py::reinterpret_borrow<py::object>(stream);
}

StandardStreamsKept::~StandardStreamsKept() {
    py::error_scope in_flight;  // a failure of the run is still being raised
    try {
        for (size_t i = 0; i < kStreams.size(); ++i) {
            PyObject* now = PySys_GetObject(kStreams[i]);  // borrowed
            if (!before_[i] || before_[i].is_none() || !now || now == before_[i].ptr()) continue;
            auto made = py::reinterpret_borrow<py::object>(now);
            long descriptor = utils::stream_descriptor(before_[i]);
            if (descriptor >= 0 && descriptor == utils::stream_descriptor(made)) keep(before_[i]);
        }
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("keeping a standard stream that a save's run replaced");
    }
}

}  // namespace tolcore::objects
