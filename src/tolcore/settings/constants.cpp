#include "tolcore/settings/constants.hpp"

#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/imports.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/paths.hpp"
#include "tolcore/settings/services.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

namespace tolcore::settings {

namespace {

// The built-in crash-report connection string; ZT_CRASHREPORTDSN replaces it. It points under the
// reserved .invalid domain, so nothing leaves a user's machine unless they configure a service.
constexpr const char* kDefaultCrashReportDsn =
    "https://5f0c1e2a9b7d4c3e8a6f1b2d3c4e5f60@crash.tolvane.invalid/1";
constexpr const char* kDefaultServiceBaseUrl = "https://service.tolvane.invalid/api/";
// The built-in key of the account store's cipher, kept in pieces: it only obscures the stored
// password (every installation has it); the store file itself is private to its user.
constexpr const char* kAccountStoreKeyPieces[] = {"wO/jQWV4OHKFReSw", "T3gG2fXqWWOpARtQ",
                                                  "S9vPW5mbR2/j"};

constexpr const char* kBlock = "\u25A0";

std::string repeat(const std::string& s, long n) {
    std::string out;
    for (long i = 0; i < n; ++i) out += s;
    return out;
}

py::str make_logo(py::module_ m) {
    py::str banner = py::str("Tolvane {}").format(m.attr("version"));
    long margin = py::cast<long>(m.attr("LOGO_MARGIN"));
    long width = static_cast<long>(py::len(banner)) + 2 * margin;
    std::string bar = repeat(kBlock, width);
    std::string text =
        "\n" + bar + "\n" + repeat(" ", margin) + py::cast<std::string>(banner) + "\n" + bar + "\n";
    return py::str(text).attr("strip")();
}

// The path constants and `Path` come up on first read (pathlib costs more than the rest of the
// start of this module); the user's folder is the one that Path.home() finds now, at the start.
// A process without a home (no HOME, and a user id that the password database does not know,
// as in a container started with an arbitrary user) has no user folder: reading it raises
// Path.home()'s RuntimeError, and the engine runs without the folder, as python3 runs.
PyObject* user_folder_text = nullptr;  // Path.home() / ".tolvane", as text; deliberately leaked
constexpr const char* kNoHomeText = "Could not determine home directory.";

py::handle user_folder_or_raise() {
    if (!user_folder_text) pyutil::raise(PyExc_RuntimeError, kNoHomeText);
    return user_folder_text;
}

void add_paths(py::module_& m) {
    py::str home = pyutil::import_module("os").attr("path").attr("expanduser")("~");
    if (!py::cast<std::string_view>(home).starts_with("~"))
        user_folder_text = pyutil::normal_path(home + py::str("/.tolvane")).release().ptr();
    pyutil::lazy_attributes(
        m, {"Path", "USER_SETTINGS_DIR", "USER_CONFIG_FILE", "PROJECT_CONFIG_FILE", "CONFIG_FILE"},
        [home](py::module_& m, std::string_view name) -> py::object {
            if (name == "Path") return pyutil::import_module("pathlib").attr("Path");
            if (name == "USER_SETTINGS_DIR") return m.attr("Path")(user_folder_or_raise());
            if (name == "USER_CONFIG_FILE")
                return m.attr("USER_SETTINGS_DIR").attr("joinpath")("config.json");
            if (name == "CONFIG_FILE") return m.attr("PROJECT_CONFIG_FILE");
            return m.attr("Path")(kProjectConfigFileName);
        });
}

void body(py::module_& m) {
    m.attr("version") = pyutil::import_module("tolvane.__version__").attr("version");
    m.attr("colorize") = services::colorize_function();

    py::list all;
    for (const char* name :
         {"CRASH_REPORT_DSN", "SERVICE_BASE_URL", "INTERNAL_ERROR_TEXT", "FATAL_ERROR_TEXT",
          "FULL_RELOAD_TEXT", "FRAME_RELOAD_TEXT", "ERROR_REPORT_TEXT_2", "ROLLBACK_TEXT",
          "ERROR_REPORT_TEXT_3", "PROJECT_CONFIG_FILE", "ENGINE_BUILTIN_NAME", "SETTINGS_DIR_NAME",
          "USER_CONFIG_FILE"})
        all.append(name);
    m.attr("__all__") = all;

    const char* dsn = std::getenv("ZT_CRASHREPORTDSN");
    m.attr("CRASH_REPORT_DSN") = (dsn && *dsn) ? dsn : kDefaultCrashReportDsn;
    m.attr("SERVICE_BASE_URL") = kDefaultServiceBaseUrl;
    std::string store_key;
    for (const char* piece : kAccountStoreKeyPieces) store_key += piece;
    m.attr("ACCOUNT_STORE_KEY") = store_key;

    m.attr("INTERNAL_ERROR_TEXT") =
        "Tolvane hit an internal error. Your program keeps running, but this change was not "
        "applied.";
    m.attr("FATAL_ERROR_TEXT") = "Tolvane hit a fatal error and has to stop.";
    m.attr("RESTART_ERROR_TEXT") = "Tolvane hit an internal error while applying this change.";
    m.attr("FULL_RELOAD_TEXT") =
        "This change cannot be applied to the running program, so it is restarted.";
    m.attr("ROLLBACK_TEXT") =
        "This change cannot be applied to the running program, so it was rolled back. "
        "Restart the program to use it.";
    m.attr("FRAME_RELOAD_TEXT") =
        "A function that was running when its source changed has restarted with the new code.";
    // Shown after the new code of a restarted frame failed, under its traceback.
    m.attr("FRAME_ERROR_NOTICE") =
        "The new code of a restarted frame failed: its thread waits at a breakpoint on the "
        "first line of the definition. Fix the source and save it to run the frame again.";
    // Shown when a frame the debugger holds runs code that a save changed and cannot restart.
    m.attr("FRAME_KEPT_NOTICE") =
        "{name} goes on with its old code in the frame the debugger holds: {why}. Its next call "
        "runs the new code.";
    m.attr("ERROR_REPORT_TEXT_2") = "A report of this error has been sent so that it can be fixed.";
    m.attr("RUN_TARGET_TEXT") =
        "Cannot tell what to run: give a file, -m and a module, or a script.";
    m.attr("SCRIPT_LOOKUP_TEXT") = "No folder on PATH holds an executable file of that name.";
    m.attr("ERROR_REPORT_TEXT_3") =
        "If it keeps happening, please tell us what you changed when it happened.";
    // The notices of the error guards, made of the texts above. `{report}` is the line that
    // says a report was sent (ERROR_REPORT_TEXT_2 and a line break) when one was, else empty.
    auto internal_notice = [&](const char* text) {
        return py::str("{}\n{{report}}{}").format(m.attr(text), m.attr("ERROR_REPORT_TEXT_3"));
    };
    m.attr("INTERNAL_ERROR_NOTICE") = internal_notice("INTERNAL_ERROR_TEXT");
    m.attr("RESTART_ERROR_NOTICE") = internal_notice("RESTART_ERROR_TEXT");
    m.attr("CRITICAL_ERROR_NOTICE") = internal_notice("FATAL_ERROR_TEXT");
    m.attr("USER_HOOK_ERROR_NOTICE") =
        "A hook of your tolvane configuration failed; the error is shown above.";
    // The notices of a change that cannot be applied in place.
    m.attr("FULL_RELOAD_NOTICE") = m.attr("FULL_RELOAD_TEXT");
    m.attr("DESYNC_ROLLBACK_NOTICE") = m.attr("ROLLBACK_TEXT");
    m.attr("DESYNC_NOTICE") =
        "The running program may be out of step with your sources ({reason}); nothing was "
        "undone. Restart it to be sure that it runs the code you see.";
    m.attr("STILL_RUNNING_NOTICE") =
        "The new code of {file} has been running for 5 seconds and has not ended; changes of "
        "other files are applied once it ends. Save {file} again to stop it.";
    m.attr("SUPERSEDED_NOTICE") =
        "The new code of {file} was stopped by a newer save of the file, which is applied now.";
    m.attr("BURST_ROLLBACK_NOTICE") =
        "These files were saved together and cannot all be applied to the running program, so "
        "none of them is: the program keeps their old code.\n{files}";
    // The same for a saved file and the files refused with it (the modules that use it).
    m.attr("LINKED_ROLLBACK_NOTICE") =
        "These files depend on each other and cannot all be brought up to date in the running "
        "program, so none of them is: the program keeps their old code.\n{files}";
    // Put before the notice of a change that names what it refused ("Function deleted:
    // shop.helper.").
    m.attr("REFUSED_CHANGE_TEXT") = "{reason}: {name}.";
    m.attr("RETRY_FAILED_NOTICE") =
        "An earlier change of {file} still cannot be applied; the file stays at its old code "
        "until it is saved again.";

    m.attr("RUN_MARKER_VAR") = "ZT_RUN";
    m.attr("ENGINE_BUILTIN_NAME") = "__zt_core__";
    m.attr("SETTINGS_DIR_NAME") = ".tolvane";
    add_paths(m);
    m.attr("CACHE_DIR_NAME") = ".tolvane";
    m.attr("LOGO_COLOUR") = py::make_tuple(255, 114, 0);
    m.attr("LOGO_MARGIN") = 0;
    m.def(
        "make_logo", [m]() { return make_logo(m); }, "The uncoloured logo: bar, banner, bar.");
    m.attr("LOGO") = services::colorize(m.attr("make_logo")(), m.attr("LOGO_COLOUR"));
}

}  // namespace

py::module_ constants_module() {
    return pyutil::submodule("constants", &body);
}

py::object constant(const char* name) {
    return constants_module().attr(name);
}

py::object user_settings_dir() {
    py::dict names = constants_module().attr("__dict__");
    if (names.contains("USER_SETTINGS_DIR")) return names["USER_SETTINGS_DIR"];
    return py::reinterpret_borrow<py::object>(user_folder_or_raise());
}

bool names_a_service(py::handle address) {
    if (!PyUnicode_Check(address.ptr()) || PyUnicode_GET_LENGTH(address.ptr()) == 0) return false;
    py::object host =
        pyutil::import_module("urllib.parse").attr("urlsplit")(address).attr("hostname");
    if (host.is_none()) return false;
    std::string name = py::cast<std::string>(host);
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name != "invalid" && !name.ends_with(".invalid");
}

}  // namespace tolcore::settings
