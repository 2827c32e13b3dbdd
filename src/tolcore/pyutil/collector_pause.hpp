// The cyclic garbage collector paused for a span of the engine's own work: a reload builds and
// drops large trees of objects, and every collection the interpreter starts meanwhile walks the
// whole program's heap as well. The state the pause found (the program may have disabled the
// collector itself) is put back when it ends; what became garbage meanwhile is collected then,
// as usual.
//
// The program's code that the engine runs within a pause (a module body, a decorator) runs with
// the program's own state (`CollectorPause::Resumed`): code that never ends, or makes garbage
// for long, must not grow the program's memory without bound. Only a pause made with
// `UserCode::paused` keeps the collector off for it too (an exclusive span, where a collection
// could run finalisers and let another thread in).
//
//   pyutil::CollectorPause pause;                          // a module update
//   { pyutil::CollectorPause::Resumed resumed; exec(...) }  // its new module body
#pragma once

namespace tolcore::pyutil {

class CollectorPause {
public:
    enum class UserCode { resumed, paused };

    explicit CollectorPause(UserCode user_code = UserCode::resumed);
    ~CollectorPause();
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

    // The program's state back while the program's code runs inside the innermost pause of
    // this thread, when that pause lets it; nothing outside a pause.
    class Resumed {
    public:
        Resumed();
        ~Resumed();
        Resumed(const Resumed&) = delete;
        Resumed& operator=(const Resumed&) = delete;

    private:
        bool enabled_ = false;  // this scope enabled the collector
        CollectorPause* outer_;
    };

private:
    bool was_enabled_;      // what this pause found, and puts back
    bool program_enabled_;  // the program's own state, as the outermost pause found it
    UserCode user_code_;
    CollectorPause* outer_;
};

}  // namespace tolcore::pyutil
