// What the scopes that answer a save's run in a library's place (sandbox_signals.hpp,
// sandbox_readline_hooks.hpp, sandbox_tracers.hpp, and the process settings,
// sandbox_process_settings.hpp) read of a call the run makes: the line of the run's module body
// that made it (and the objects of a class that it made, for sandbox_timers.hpp and
// sandbox_pools.hpp), whether a callable it was given is the run's own code, the run's functions of
// the calls by the names that bind them, and whether the top-level statement at a line of the
// new text is one that the save added or changed.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tolcore/pyutil/dicts.hpp"

namespace tolcore::objects {

namespace py = pybind11;

// The line of the module body that runs in `run_namespace` on this thread's stack, 0 where none
// does (a thread of the run).
long module_body_line(PyObject* run_namespace);

// The objects of a class that a run's module body makes while a scope has the class's
// `__init__` (sandbox_timers.hpp, sandbox_pools.hpp): the thread whose objects are noted (0
// otherwise), the run's namespace (borrowed from the scope, which holds it), the class's own
// `__init__`, and each object that the run's module body made on that thread, with its line.
struct MadeByBody {
    unsigned long thread = 0;
    PyObject* run_namespace = nullptr;
    py::object init;
    std::vector<std::pair<py::object, long>> made;

    // Runs the class's own `__init__` over `self`, then notes `self` where the run's module body
    // made it on the noted thread.
    void init_and_note(py::handle self, const py::args& args, const py::kwargs& kwargs);
    // The module-body line that made `value`, 0 where the run's module body did not.
    long line_of(py::handle value) const;
};

// Whether `callable` is code of the run: a function whose globals are the run's namespace, or a
// method or partial of one.
bool of_the_run(py::handle callable, py::handle run_namespace);

// The calls of a run that ended, each a record with a `std::string name` and the callable it was
// given in the member `callable`, noted for after the run: one given a function of the run is
// kept by the name that the run's namespace binds to that function (its callable let go), one
// given other code of the run, or a function that no name binds, is dropped, and one given the
// program's code is kept as it is. A namespace that is no dictionary notes none. Never raises:
// where reading the namespace fails, none is noted and the failure is reported as `what`.
template <typename Call>
void note_by_name(std::vector<Call>& calls, py::handle run_namespace, py::object Call::*callable,
                  const char* what) noexcept {
    std::vector<Call> noted;
    try {
        if (PyDict_Check(run_namespace.ptr())) {
            auto names = py::reinterpret_borrow<py::dict>(run_namespace);
            for (Call& call : calls) {
                py::object& given = call.*callable;
                if (!of_the_run(given, run_namespace)) {
                    noted.push_back(std::move(call));
                    continue;
                }
                if (!PyFunction_Check(given.ptr())) continue;
                call.name = pyutil::name_binding(names, given);
                if (call.name.empty()) continue;
                given = py::object();
                noted.push_back(std::move(call));
            }
        }
    } catch (py::error_already_set& e) {
        noted.clear();
        e.discard_as_unraisable(what);
    }
    calls = std::move(noted);
}

// Gives `owner` back the attribute of each (name, value) pair of `replaced`, as a scope that
// answered those functions ends. Never raises: a failure is reported as `what`, and the others
// are put back still.
void put_attributes_back(py::handle owner, py::handle replaced, const char* what) noexcept;

// The top-level statements of a save's new text beside those of the text before it. A statement
// is held as it is when the old text has one of the same syntax tree (`ast.dump`): one whose
// text is the same to the byte is that, and only the rest are dumped, beside the old statements
// of their kind and name (a function's edit dumps the old and the new definition of the name,
// not the whole of both texts). Where the old text was a save's new text not long before (the
// module saved last, saved again), the old statements' texts come from what that read kept,
// and the old text is not parsed again.
class ChangedStatements {
public:
    // Raises what reading the texts raises.
    ChangedStatements(py::handle old_text, py::handle new_text);
    // Whether the top-level statement of the new text that holds `line` is one that the old
    // text does not hold as it is (added or changed); false where no statement holds it.
    bool added_or_changed_at(long line) const;
    // Whether `statement`, one of statements(), is one that the old text does not hold as it is.
    bool added_or_changed(py::handle statement) const;
    // The new text's top-level statements, in order.
    const py::list& statements() const { return statements_; }
    // The text of `statement`, one of statements(), as the new text spells it; none where it
    // cannot be read through its positions.
    std::optional<std::string_view> text_of(py::handle statement) const {
        return new_texts_.of(statement);
    }

private:
    // A source's statements' texts, read through their positions (UTF-8 offsets): from the
    // line of a definition's first decorator to the statement's end. None where positions
    // cannot be read so (a text that is no str, or holds a carriage return): its statements are
    // compared by their dumps alone.
    class Texts {
    public:
        explicit Texts(py::handle text);
        std::optional<std::string_view> of(py::handle statement) const;
        // The text at `start` (an offset that of() gave) of `size` bytes.
        std::optional<std::string_view> at(size_t start, size_t size) const;
        size_t offset_of(std::string_view text) const;  // of a view that of() gave

    private:
        py::object text_;            // holds the UTF-8 buffer that the views point into
        std::string_view utf8_;      // empty when positions are not read
        std::vector<size_t> lines_;  // the offset of each line's start
    };
    // An old statement: its text where it was read, its place in the old text, and its dump
    // once one was asked for.
    struct Old {
        std::optional<std::string_view> text;
        size_t index = 0;
        mutable std::optional<std::string> dump;
    };

    // Takes the old statements from the table kept when the old text was a save's new text;
    // false when none was kept.
    bool read_old_table();
    // Keeps the new text's table for the next save.
    void keep_new_table();
    const std::string& dump_of(const Old& old) const;

    Texts old_texts_, new_texts_;
    std::unordered_set<std::string_view> kept_texts_;            // the old statements' texts
    std::unordered_map<std::string, std::vector<Old>> by_kind_;  // the old ones, by kind and name
    py::object old_text_, new_text_;
    mutable std::optional<py::list> old_body_;  // the old text's statements, once parsed
    py::list statements_;                       // the new text's
    py::object dump_;
};

}  // namespace tolcore::objects
