// The web-framework plug-in base (`WebFrameworkPlugin` of
// tolvane.tolcore.integrations.page_reload), which the Django and Flask plug-ins derive from,
// and what both do to their framework: the wrappers they install, the page refresher of a
// server that starts, and the page script put into the HTML it serves.
//
// Page reloading is optional: a server whose port is not known, or whose refresher cannot start
// (ten busy ports, a port beyond 65535), is logged once and serves without one. The script goes
// only into complete "text/html" responses (not streamed, not encoded) served to a client on
// this machine, in the response's charset; a page that cannot take it passes unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tolcore/pyutil/fastcall.hpp"

namespace tolcore::integrations {

namespace py = pybind11;

void make_web_framework_plugin_class(py::module_& m);
py::object web_framework_plugin_class();

// A wrapper of a framework's function, which binds as a method where it is stored on a class:
// `impl` receives the tuple (plugin, replaced function) as its first parameter.
py::object make_wrapper(py::handle module, const char* name, pyutil::FastMethodImpl impl,
                        py::handle plugin, py::handle replaced);
// The pieces of that tuple.
py::handle wrapper_plugin(PyObject* data);
py::handle wrapper_replaced(PyObject* data);
// Whether `attribute` is a wrapper made by make_wrapper for `plugin`.
bool is_wrapper_of(py::handle attribute, py::handle plugin);
// The value of a keyword argument of a vectorcall, or a null handle.
py::handle keyword_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            const char* name);
// Calls the replaced function with the wrapper's own arguments.
PyObject* call_replaced(PyObject* data, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The plug-in's `enable` for a web framework: the watcher watches the project's HTML files.
void watch_html_files(py::handle plugin);

// What a server wrapper does before its server runs: a refresher for the web server on `port`
// (None when the port is not known) becomes the plug-in's, and the connected pages reload
// `delay` seconds later when the setting `page_reload_on_start` asks for it. An internal
// failure is reported; the server runs all the same.
void prepare_page_reloading(py::handle plugin, py::handle port, double delay);

// The address of a client (text) is one of this machine's loopback addresses.
bool is_loopback_client(py::handle address);
// The media type of a Content-Type value, in lower case, or "" for None.
std::string media_type(py::handle content_type);
// The charset parameter of a Content-Type value, or "".
std::string charset_parameter(py::handle content_type);
// The page text of `body` (bytes, in `charset`) with the refresher's script, encoded back; None
// when the body does not decode or encode.
py::object page_with_script(py::handle refresher, py::handle body, py::handle charset);

}  // namespace tolcore::integrations
