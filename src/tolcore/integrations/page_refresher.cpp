/*
 * Runs a websocket server beside a web server and adds to the pages a script that listens to it,
 * so that open pages can be told to reload. Starting creates the server and then fills in the
 * script, `inject` puts that script into a page's text, and `reload` sends the message the script
 * acts on. The functions are bound as methods of a Python dataclass and share state only through
 * its attributes, so a reload needs `server` to be set first.
 */
#include "tolcore/integrations/page_refresher.hpp"

#include "tolcore/core/services.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/integrations/websocket_server.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/threads.hpp"

namespace tolcore::integrations {

namespace {

// The block each page gets: it connects to the refresher, and again every 500 ms while the
// socket is closed; "reload" reloads the page, "refreshcss" fetches its stylesheets anew.
constexpr const char* kPageScriptTemplate = R"(
<!--{info}-->
<script type="text/javascript">
// <![CDATA[  <-- For SVG support
(function () {
    var protocol = window.location.protocol === "http:" ? "ws://" : "wss://";
    var address = protocol + "{address}:{port}";
    var socket;
    function refreshCSS() {
        var links = Array.prototype.slice.call(document.getElementsByTagName("link"));
        var head = document.getElementsByTagName("head")[0];
        for (var i = 0; i < links.length; ++i) {
            var link = links[i];
            var parent = link.parentElement || head;
            parent.removeChild(link);
            var rel = link.rel;
            if ((typeof rel !== "string" && link.href) ||
                (typeof rel === "string" &&
                 (rel.length === 0 || rel.toLowerCase() === "stylesheet"))) {
                var url = link.href.replace(/(&|\?)_cacheOverride=\d+/, "");
                link.href = url + (url.indexOf("?") >= 0 ? "&" : "?") +
                    "_cacheOverride=" + new Date().valueOf();
            }
            parent.appendChild(link);
        }
    }
    function connect() {
        socket = new WebSocket(address);
        socket.onmessage = function (message) {
            if (message.data === "reload") window.location.href = window.location.href;
            else if (message.data === "refreshcss") refreshCSS();
        };
    }
    function checkConnection() {
        if (socket.readyState === WebSocket.CLOSED) connect();
    }
    connect();
    setInterval(checkConnection, 500);
})();
// ]]>
</script>
)";

void start_server(py::handle self) {
    py::object port = self.attr("port");
    self.attr("logger").attr("info")(py::str("Starting reload websocket server on port ") +
                                     py::str(port));
    // Looking up the Python type works only once WebsocketServer is bound, which
    // make_page_refresher_class does before it builds the class.
    py::object server =
        py::type::of<WebsocketServer>()(self.attr("host"), port, self.attr("server_port"));
    self.attr("server") = server;
    server.attr("run_forever")(py::arg("threaded") = true);
    // Plain replacement rather than `str.format`, which would trip over the braces of the
    // JavaScript. With host "localhost" and port 5001, "{address}:{port}" becomes
    // "localhost:5001".
    py::str script = py::str(kPageScriptTemplate)
                         .attr("replace")("{info}", py::str(self.attr("info")))
                         .attr("replace")("{port}", py::str(port))
                         .attr("replace")("{address}", self.attr("host"));
    // Set last: if starting the server raises, a first start leaves the script empty, and `inject`
    // then returns pages unchanged.
    self.attr("script") = script;
}

py::object inject(py::handle self, py::str text) {
    py::str script = self.attr("script");
    if (PyUnicode_GetLength(script.ptr()) == 0) return text;
    // Finds the first exact, lower-case "<head>": -1 means there is none, and the script then goes
    // in front of the whole text; -2 means that Python raised an error.
    Py_ssize_t at =
        PyUnicode_Find(text.ptr(), py::str("<head>").ptr(), 0, PyUnicode_GetLength(text.ptr()), 1);
    if (at == -2) throw py::error_already_set();
    if (at < 0) return script + text;
    // The second part starts at the tag itself, so the script lands just before it: "<html><head>"
    // gives position 6, hence "<html>", the script, "<head>".
    py::object before = pyutil::require_new(PyUnicode_Substring(text.ptr(), 0, at));
    py::object after =
        pyutil::require_new(PyUnicode_Substring(text.ptr(), at, PyUnicode_GetLength(text.ptr())));
    return py::str(before) + script + py::str(after);
}

void reload(py::handle self) {
    self.attr("logger").attr("info")(py::str("Reloading page"));
    self.attr("server").attr("send_message_to_all")("reload");
    core::test_harness_hook("on_page_reload");
}

void reload_after(py::handle self, py::object seconds) {
    py::object refresher = py::reinterpret_borrow<py::object>(self);
    // Read on the calling thread, so that the new thread takes over its daemon setting: a delayed
    // reload asked for by a daemon thread does not keep the process alive at exit.
    bool daemon =
        pyutil::truth(pyutil::import_module("threading").attr("current_thread")().attr("daemon"));
    // The lambda captures owning references, so the refresher and the delay outlive this call
    // while the thread sleeps.
    pyutil::start_thread(
        [refresher, seconds] {
            pyutil::import_module("time").attr("sleep")(seconds);
            reload(refresher);
        },
        "", daemon);
}

}  // namespace

void make_page_refresher_class(py::module_& m) {
    bind_websocket_server(m);
    m.attr("page_script_template") = py::str(kPageScriptTemplate);
    py::object any = any_type();
    // The fields without a default come first, as a dataclass requires. `server` and `script`
    // start as None and empty text until `start_server` fills them.
    record_builder(
        m, "PageRefresher", py::handle(),
        "The page-reload server of one running web server, and the script its pages get.")
        .field("host", any)
        .field("port", any)
        .field("logger", any)
        .field("server_port", any)
        .field("server", any, later_field(py::none()))
        .field("script", any, later_field(py::str("")))
        .attr("info", py::str("Tolvane page reloader"))
        .def("start", [](py::handle self) { self.attr("start_server")(); })
        .def("start_server", &start_server)
        .def("inject", &inject, py::arg("text"))
        .def("reload", &reload)
        .def("reload_after", &reload_after, py::arg("seconds"))
        .build_dataclass_into_module();
}

}  // namespace tolcore::integrations
