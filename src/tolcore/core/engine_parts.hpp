// The operations of `Core`, one source file per stage of the engine's life, bound as methods by
// engine.cpp. `self` is the engine object; its fields are its attributes.
//
//   engine_construction.cpp  the construction steps, the watcher's callback table
//   engine_run.cpp           prepare, start, the program run and how it ends; readiness
//   engine_reload.cpp        the reload of one changed file, the burst it belongs to and the
//                            routing of its failures
//   engine_desync.cpp        desynchronisation, full reload and the other file events
//   engine_shutdown.cpp      the exit handler and the SIGINT handler
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core::engine_parts {

namespace py = pybind11;

// Construction: stores root and target, then builds the components and publishes the engine.
void construct(py::handle self, py::object root, py::object target);
// What makes the engine's file watcher, with the engine's callback table, when called.
py::object watcher_maker(py::handle self);
// `Core.watcher`: the file watcher, made now when the start thread has not made it yet, or
// waited for while it makes it; None before the engine has its path filter.
py::object watcher(py::handle self);

// Start-up and the program run.
void prepare(py::handle self);
void start(py::handle self);
void start_services(py::handle self);
void run_target(py::handle self);
void wait_for_run(py::handle self);
// Ends the start-up thread's wait before it registers the run: a registration that has not
// begun never does.
void end_registration_hold_off();
py::object get_instance();
bool is_ready();

// The reload of one changed file.
void reload_file(py::handle self, py::object path);
// The watcher's handler of a saved module: the reload, its file joined to the current burst of
// saves (a new burst unless a paired change announced it), and the routing of its failures.
void on_file_modified(py::handle self, py::object path);
// After each merge pass of the watcher: the notice of a burst that was rolled back.
void on_merge_pass_end(py::handle self);
// The notice of the current burst, when it was rolled back and the notice is not shown yet.
void show_burst_outcome(py::handle self);
// A saved file that can no longer be read as a file (deleted, replaced by a folder) keeps the
// program at its old code; the watcher reports a deletion on its own.
bool is_readable_file(py::handle path);
void log_unreadable(py::handle anonymous_path);

// Desynchronisation and the other file events. A desynchronisation restarts the program
// (a full reload) when the settings ask for it.
bool restarts_on_desync(py::handle self);
void on_desync(py::handle self, py::object paths, py::object info);
// The notice of a rollback of a change that cannot be applied, with its reason as the record's
// named fields, led by the name of what it refused (`subject`, or None); the record's fields;
// the reason and that name as one line of a list.
void show_rollback_notice(py::handle info, py::handle subject);
py::dict record_fields(py::handle info);
py::str refused_text(py::handle info, py::handle subject);
// The full reload after a change that cannot be applied, its notice led by the refused name.
void restart_after(py::handle self, py::object paths, py::object info, py::object subject);
void full_reload(py::handle self, py::object paths, py::object info);
void on_file_created(py::handle self, py::object path);
void on_file_deleted(py::handle self, py::object path);
void on_file_moved(py::handle self, py::object source, py::object destination);
void on_multiple_files_modified(py::handle self, py::object paths);
void on_other_modified(py::handle self, py::object path);
void forward_other_modified(py::handle self, py::object path);

// Shutdown.
void on_exit(py::handle self);
void on_sigint(py::handle self, py::object signal_number, py::object frame);

// The configuration object of the engine type.
py::object config_of(py::handle self);

}  // namespace tolcore::core::engine_parts
