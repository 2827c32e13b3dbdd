// tolvane.tolcore.integrations.page_reload: browser page reloading, the page refresher with its
// WebSocket server (page_refresher.hpp, websocket_server.hpp) and the web-framework plug-in base
// (web_framework.hpp).
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// The module's body (the package declares it).
void page_reload_body(py::module_& m);

}  // namespace tolcore::integrations
