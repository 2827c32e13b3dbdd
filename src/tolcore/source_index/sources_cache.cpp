#include "tolcore/source_index/sources_cache.hpp"

#include "tolcore/settings/environ.hpp"
#include "tolcore/utils/logger.hpp"

namespace tolcore::source_index {

namespace {

// "Couldn't load sources" with the failure's traceback.
void warn_unloadable(py::object exception) {
    PyObject* previous = PyErr_GetHandledException();
    PyErr_SetHandledException(exception.ptr());
    try {
        utils::log_warning(py::str("Couldn't load sources"), py::none(), true);
    } catch (...) {
        PyErr_SetHandledException(previous);
        Py_XDECREF(previous);
        throw;
    }
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
}

}  // namespace

bool caching_enabled() {
    return settings::env().attr("caching").cast<bool>();
}

std::shared_ptr<ModuleSymbol> SourcesCache::get(const std::string& path) {
    std::string key = md5_hex(path);
    if (!caching_enabled()) return nullptr;
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    try {
        py::object state = py::module_::import("pickle").attr("loads")(py::bytes(it->second));
        auto table = ModuleSymbol::from_stored_state(state, FileLines::make_empty());
        if (table->is_modified()) return nullptr;
        table->from_cache = true;
        return table;
    } catch (py::error_already_set& e) {
        // An entry that fails to load is invalid: the file is parsed again.
        if (!e.matches(PyExc_Exception)) throw;
        warn_unloadable(e.value());
    } catch (const py::cast_error& e) {
        warn_unloadable(py::module_::import("builtins").attr("TypeError")(e.what()));
    } catch (const py::builtin_exception& e) {
        warn_unloadable(py::module_::import("builtins").attr("ValueError")(e.what()));
    }
    return nullptr;
}

void SourcesCache::put(const ModuleSymbol& table) {
    if (!caching_enabled()) return;
    if (table.from_cache && !table.is_modified()) return;
    py::bytes data = py::module_::import("pickle").attr("dumps")(table.stored_state(), 5);
    entries_[table.path_hash] = std::string(data);
}

}  // namespace tolcore::source_index
