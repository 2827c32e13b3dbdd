/*
 * Assembles a coloured text from separately formatted pieces and offers the function to Python
 * through the `utils.colors` submodule. Red (255, 0, 0) with the text "x" gives
 * "\x1b[38;2;255;0;0mx\x1b[0m".
 */
#include "tolcore/utils/colors.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/utils/package.hpp"

namespace tolcore::utils {

namespace {

// The null spec stands for an empty one, so a value's own `__format__` decides its text: the int
// 255 becomes "255".
py::str format_piece(py::handle value) {
    return pyutil::require_new(PyObject_Format(value.ptr(), nullptr));
}

}  // namespace

py::str colorize(py::handle text, py::handle color) {
    py::object r = color[py::int_(0)];
    py::object g = color[py::int_(1)];
    py::object b = color[py::int_(2)];
    // Declarators run left to right, so red is formatted first; an error in any component leaves
    // the text unformatted.
    py::str rs = format_piece(r), gs = format_piece(g), bs = format_piece(b);
    py::str ts = format_piece(text);
    py::list pieces;
    pieces.append(py::str("\x1b[38;2;"));
    pieces.append(rs);
    pieces.append(py::str(";"));
    pieces.append(gs);
    pieces.append(py::str(";"));
    pieces.append(bs);
    pieces.append(py::str("m"));
    pieces.append(ts);
    pieces.append(py::str("\x1b[0m"));
    return py::str("").attr("join")(pieces);
}

py::module_ colors_module() {
    utils_package();
    return pyutil::submodule("utils.colors", [](py::module_& m) {
        m.def("colorize", &colorize, py::arg("text"), py::arg("color"),
              "Wraps text in a 24-bit terminal foreground colour and a reset.");
        py::list all;
        all.append("colorize");
        m.attr("__all__") = all;
    });
}

}  // namespace tolcore::utils
