/*
 * Runs two class makers on the page-reload module, the refresher's first, then sets `__all__` to a
 * new list of four public names.
 */
#include "tolcore/integrations/page_reload.hpp"

#include "tolcore/integrations/page_refresher.hpp"
#include "tolcore/integrations/web_framework.hpp"

namespace tolcore::integrations {

void page_reload_body(py::module_& m) {
    make_page_refresher_class(m);
    make_web_framework_plugin_class(m);
    m.attr("__all__") = py::list(py::make_tuple("PageRefresher", "page_script_template",
                                                "WebsocketServer", "WebFrameworkPlugin"));
}

}  // namespace tolcore::integrations
