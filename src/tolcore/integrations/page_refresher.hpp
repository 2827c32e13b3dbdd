// The page refresher (`PageRefresher` of tolvane.tolcore.integrations.page_reload): the
// WebSocket server of one running web server, and the script that its HTML pages carry to
// connect back to it. `start` binds and serves (an OSError when the port is taken) and fills
// `script`; `inject(text)` puts the script before the page's first "<head>" (at the start when
// there is none); `reload` tells every connected page to reload ("reload"), `reload_after(s)`
// does so s seconds later, on a thread of its own.
//
// A record of `host`, `port` (the refresher's own), `logger` (its plug-in's) and `server_port`
// (the web server's, whose pages alone may connect), then `server` and `script`.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Makes the class (and the module constant `page_script_template`) in the page-reload module.
void make_page_refresher_class(py::module_& m);

}  // namespace tolcore::integrations
