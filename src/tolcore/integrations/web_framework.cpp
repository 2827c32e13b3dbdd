/*
 * Gives web-framework plug-ins the shared means to reload a browser's page after a change.
 * prepare_page_reloading asks the plug-in for a started refresher and stores it in
 * `page_refresher`, which on_after_reload then uses after each reload. Wrappers that stand in for
 * another callable carry a (plug-in, replaced) tuple, and the accessors, is_wrapper_of and
 * call_replaced all rely on that order. The remaining helpers read a content type, recognise
 * loopback clients and put the refresher's script into a page's bytes, answering with an empty
 * string, false or None where the input can't be used.
 */
#include "tolcore/integrations/web_framework.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "tolcore/core/errors.hpp"
#include "tolcore/core/guards.hpp"
#include "tolcore/frame_reload/live_frame.hpp"
#include "tolcore/integrations/package.hpp"
#include "tolcore/integrations/plugin.hpp"
#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/settings/environ.hpp"

namespace tolcore::integrations {

namespace {

constexpr long kRefresherPortOffset = 4512;
constexpr int kPortsTried = 10;

// An instance test against frame reloading's own type: before frame reloading has made it, no
// reload can have restarted a frame.
bool restarted_a_frame(py::handle actions) {
    for (py::handle action : actions)
        if (py::isinstance<frame_reload::UpdateFrame>(action)) return true;
    return false;
}

void on_after_reload(py::handle self, py::handle, py::handle actions) {
    // One restarted frame among the actions is enough to leave the page alone, whatever the other
    // actions were.
    if (restarted_a_frame(actions)) return;
    py::object refresher = self.attr("page_refresher");
    // The field stays None until prepare_page_reloading has stored a refresher, so a plug-in
    // without one does nothing here.
    if (pyutil::truth(refresher)) refresher.attr("reload")();
}

py::str no_refresher_text(py::handle port, const char* why) {
    return py::str("No page reloader for the server on port {}: {}").format(port, why);
}

// A started refresher on the first free port from the server's port + the offset, or None.
py::object create_page_refresher(py::handle self, py::handle server_port) {
    py::object logger = self.attr("logger");
    // Python's bool is a subclass of int, so without its own test True would count as port 1. The
    // type tests come first because the cast needs an integer.
    if (!PyLong_Check(server_port.ptr()) || PyBool_Check(server_port.ptr()) ||
        server_port.cast<long long>() <= 0) {
        logger.attr("info")(no_refresher_text(server_port, "its port is not known"));
        return py::none();
    }
    py::object refresher_class = integrations_module("page_reload").attr("PageRefresher");
    for (int attempt = 0; attempt < kPortsTried; ++attempt) {
        // The offset is read afresh on each attempt, since a busy port raises it: a server on 8000
        // tries 12512, then 12513, up to 12521.
        long long candidate =
            server_port.cast<long long>() + self.attr("refresher_port_offset").cast<long long>();
        // 65535 is the highest TCP port: a server on 61023 still gets one attempt, while one on
        // 61024 would need 65536 and gets None.
        if (candidate > 65535) {
            logger.attr("info")(no_refresher_text(server_port, "no port is left above it"));
            return py::none();
        }
        try {
            py::object refresher =
                refresher_class(self.attr("refresher_host"), candidate, logger, server_port);
            refresher.attr("start")();
            // Called by name on the plug-in, so a subclass's own version runs, and only after the
            // refresher has started: a port that fails to start injects nothing.
            self.attr("inject_page_script")();
            return refresher;
        } catch (py::error_already_set& e) {
            // Only an OSError moves on to the next port; anything else leaves the loop and reaches
            // the guard in prepare_page_reloading.
            if (!e.matches(PyExc_OSError)) throw;
            logger.attr("info")(
                py::str("Couldn't create page reloader on {} port").format(candidate));
            // Kept on the plug-in rather than in a local, so a later call begins at the offset
            // that last worked instead of trying the busy ports again.
            self.attr("refresher_port_offset") =
                self.attr("refresher_port_offset").cast<long long>() + 1;
        }
    }
    // The text spells out the value of kPortsTried, so the two have to change together.
    logger.attr("info")(no_refresher_text(server_port, "ten ports were busy"));
    return py::none();
}

}  // namespace

void make_web_framework_plugin_class(py::module_& m) {
    record_builder(m, "WebFrameworkPlugin", plugin_class(),
                   "The base of the web-framework plug-ins: their pages reload after each change.")
        .field("page_refresher", any_type(), later_field(py::none()))
        .attr("refresher_host", py::str("127.0.0.1"))
        .attr("refresher_port_offset", py::int_(kRefresherPortOffset))
        .def("on_after_reload", &on_after_reload, py::arg("path"), py::arg("actions"))
        .def("create_page_refresher", &create_page_refresher, py::arg("port"))
        .def("inject_page_script",
             [](py::handle self) {
                 self.attr("logger").attr("info")(py::str("Injecting page reloader"));
             })
        .build_dataclass_into_module();
}

py::object web_framework_plugin_class() {
    return integrations_module("page_reload").attr("WebFrameworkPlugin");
}

py::object make_wrapper(py::handle module, const char* name, pyutil::FastMethodImpl impl,
                        py::handle plugin, py::handle replaced) {
    // The tuple owns references to both objects, so the handles that wrapper_plugin and
    // wrapper_replaced return are borrowed and last only as long as it does.
    return pyutil::fast_method(module, name, impl, nullptr, py::make_tuple(plugin, replaced));
}

py::handle wrapper_plugin(PyObject* data) {
    return PyTuple_GET_ITEM(data, 0);
}

py::handle wrapper_replaced(PyObject* data) {
    return PyTuple_GET_ITEM(data, 1);
}

bool is_wrapper_of(py::handle attribute, py::handle plugin) {
    // Expects the attribute as the class's own namespace holds it: reading it through the class or
    // an instance unwraps or binds the instance method, and the answer would be false.
    if (!attribute || !PyInstanceMethod_Check(attribute.ptr())) return false;
    PyObject* function = PyInstanceMethod_GET_FUNCTION(attribute.ptr());
    if (!PyCFunction_Check(function)) return false;
    PyObject* data = PyCFunction_GET_SELF(function);
    // The self of a C function may be null or any object, so its type and size are checked before
    // an item is read. The plug-in is compared by identity, so another plug-in's wrapper doesn't
    // match.
    return data && PyTuple_Check(data) && PyTuple_GET_SIZE(data) == 2 &&
           PyTuple_GET_ITEM(data, 0) == plugin.ptr();
}

py::handle keyword_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                            const char* name) {
    // In the vectorcall layout keyword values follow the positional ones: for f(app, port=5000),
    // nargs is 1, kwnames is ("port",) and the value is args[1]. An empty handle means the keyword
    // was not given, which differs from a given None.
    if (!kwnames) return py::handle();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, i), name) == 0)
            return args[nargs + i];
    return py::handle();
}

void watch_html_files(py::handle plugin) {
    // Through the watcher's path filter, which the engine has before its watcher.
    py::object filter = py::getattr(plugin.attr("manager").attr("core"), "path_filter", py::none());
    if (!filter.is_none()) filter.attr("add_watched_glob")("**/*.html");
}

PyObject* call_replaced(PyObject* data, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    // Passes the plain count without the arguments-offset flag, so the callee may not overwrite
    // the slot before `args`. The result is a new reference, or null with the exception set, for
    // the caller to hand on.
    return PyObject_Vectorcall(wrapper_replaced(data).ptr(), args, static_cast<size_t>(nargs),
                               kwnames);
}

void prepare_page_reloading(py::handle plugin, py::handle port, double delay) {
    py::object refresher = py::none();
    try {
        core::internal_guard([&] { refresher = plugin.attr("create_page_refresher")(port); });
    } catch (py::error_already_set& e) {
        // Reported by the guard: the server runs without page reloading.
        if (!e.matches(core::internal_error_class())) throw;
        return;
    }
    // None is the ordinary refusal, whose reason create_page_refresher has already logged.
    if (refresher.is_none()) return;
    plugin.attr("page_refresher") = refresher;
    if (pyutil::truth(settings::env().attr("page_reload_on_start")))
        refresher.attr("reload_after")(delay);
}

bool is_loopback_client(py::handle address) {
    if (!PyUnicode_Check(address.ptr())) return false;
    const char* text = PyUnicode_AsUTF8(address.ptr());
    if (!text) {
        // A string with a lone surrogate has no UTF-8 form; the error is cleared because false is
        // returned with no exception left pending.
        PyErr_Clear();
        return false;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 client seen through an IPv6 socket.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string media_type(py::handle content_type) {
    if (!PyUnicode_Check(content_type.ptr())) return {};
    std::string text = content_type.cast<std::string>();
    // Without a semicolon find gives npos and the whole text is kept. "Text/HTML; charset=utf-8"
    // ends up as "text/html".
    text = text.substr(0, text.find(';'));
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

std::string charset_parameter(py::handle content_type) {
    if (!PyUnicode_Check(content_type.ptr())) return {};
    std::string text = content_type.cast<std::string>();
    std::string lowered;
    for (char c : text)
        lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // The search runs on the lowered copy and the value is cut from the original. Lowering byte by
    // byte keeps the length, so the position fits both: `text/html; Charset="UTF-8"` gives
    // `UTF-8`.
    std::size_t at = lowered.find("charset=");
    // page_with_script reads an empty charset as UTF-8.
    if (at == std::string::npos) return {};
    std::string value = text.substr(at + 8);
    value = value.substr(0, value.find(';'));
    std::string out;
    for (char c : value)
        if (c != '"' && c != '\'' && !std::isspace(static_cast<unsigned char>(c))) out.push_back(c);
    return out;
}

namespace {

// Strict UTF-8, as Python decodes it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (i < n) {
        // ASCII a block of 32 bytes at a time, then 8: most of a page.
        std::uint64_t words[4];
        if (i + sizeof words <= n) {
            // Copied rather than read through a cast pointer, as `i` may stand at an unaligned
            // address after a multi-byte character.
            std::memcpy(words, bytes.data() + i, sizeof words);
            if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) == 0) {
                i += sizeof words;
                continue;
            }
        }
        if (i + 8 <= n && (std::memcpy(words, bytes.data() + i, 8), (words[0] & kHighBits) == 0)) {
            i += 8;
            continue;
        }
        const unsigned char b = at(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Bounds of the second byte alone; a few lead bytes narrow them. E0 80 is overlong, ED A0
        // would start the surrogate U+D800, and F4 90 would be U+110000.
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            // A stray continuation byte, C0 or C1 (which could only start overlong forms), or F5
            // and above.
            return false;
        }
        // The length test comes first, so a sequence cut off by the end of the body is refused
        // before its missing bytes are read.
        if (i + length > n || at(i + 1) < low || at(i + 1) > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((at(i + k) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// The body with the script's bytes before its first "<head>" (or ahead of it all), made in one
// piece: in these charsets the text "<head>" is those very bytes wherever it stands.
py::object spliced(std::string_view body, std::string_view script) {
    std::size_t at = body.find("<head>");
    if (at == std::string_view::npos) at = 0;
    // The new bytes object may be filled in place because nothing else holds it yet. For
    // "<html><head>" `at` is 6: six bytes, the script, then the other six.
    py::object out = pyutil::require_new(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(body.size() + script.size())));
    char* target = PyBytes_AS_STRING(out.ptr());
    std::memcpy(target, body.data(), at);
    std::memcpy(target + at, script.data(), script.size());
    std::memcpy(target + at + script.size(), body.data() + at, body.size() - at);
    return out;
}

}  // namespace

py::object page_with_script(py::handle refresher, py::handle body, py::handle charset) {
    // None tells the caller that no page could be made, while an empty script gives back the very
    // same body object.
    if (!PyBytes_Check(body.ptr())) return py::none();
    py::str script = refresher.attr("script");
    if (PyUnicode_GetLength(script.ptr()) == 0) return py::reinterpret_borrow<py::object>(body);
    py::object encoding =
        charset.is_none() || py::len(charset) == 0 ? py::str("utf-8") : py::str(charset);
    try {
        // The lookup turns aliases into one name, so "UTF8" and "latin-1" also take the quick path
        // below.
        std::string codec = pyutil::import_module("codecs")
                                .attr("lookup")(encoding)
                                .attr("name")
                                .cast<std::string>();
        const std::string_view bytes(PyBytes_AS_STRING(body.ptr()),
                                     static_cast<std::size_t>(PyBytes_GET_SIZE(body.ptr())));
        // A page is large and served often: in UTF-8 and Latin-1 the script goes in without
        // decoding the page, once the bytes are known to be text of that charset.
        if (codec == "utf-8" || codec == "iso8859-1") {
            // Latin-1 needs no such check, since each byte value is a character there.
            if (codec == "utf-8" && !is_utf8(bytes)) return py::none();
            // A script character that the charset lacks raises UnicodeEncodeError, a ValueError,
            // and so ends in None below.
            py::bytes encoded = script.attr("encode")(encoding);
            return spliced(bytes, std::string_view(encoded));
        }
        // In other charsets, such as UTF-16, "<head>" has different bytes, so the page is decoded,
        // given the script as text and encoded again.
        py::object text = body.attr("decode")(encoding);
        return refresher.attr("inject")(text).attr("encode")(encoding);
    } catch (py::error_already_set& e) {
        // A body in another charset than it says, or a charset Python does not know.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_LookupError)) throw;
        return py::none();
    }
}

}  // namespace tolcore::integrations
