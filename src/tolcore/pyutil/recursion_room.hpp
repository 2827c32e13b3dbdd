// The engine's room above the program's recursion limit, and the scope that takes it back.
//
// python3 runs a program that lowers the limit at its start (`sys.setrecursionlimit(80)` as its
// first lines): the limit binds the program's own code. The engine's threads run far more calls
// of their own (watchdog's imports, the reload's walks, the library modules it loads on first
// use), which such a limit does not leave room for. So every thread the engine makes runs its
// target inside an EngineRoom, a fixed room of levels above whatever limit the program sets, now
// or later. Wherever the engine compiles or parses the program's sources or runs the program's
// code on such a thread (a save's run of a module, a definition, a class body, a hook,
// `__set_name__`), a ProgramLimit takes the room back for its scope: there the program's own
// limit holds as under python3, so the compiler refuses an expression nested deeper than that
// limit allows ("maximum recursion depth exceeded during compilation") and the program's
// recursion raises RecursionError at the depth it does under python3. Scopes nest: a
// ProgramLimit inside another, or on a thread without a room (the program's threads), changes
// nothing. A scope that sets the thread's depth itself (compat::HiddenCallers) is entered
// inside a ProgramLimit, which leaves no room behind for a nested one to take back twice.
//
//   pyutil::EngineRoom room;        // the body of an engine thread
//   { pyutil::ProgramLimit limit; compile(text, path, "exec"); }
#pragma once

#include "tolcore/compat.hpp"

namespace tolcore::pyutil {

// The levels an engine thread has above the program's limit: the interpreter's default limit,
// so an engine thread never has fewer levels than with a program that leaves the limit alone.
inline constexpr int kEngineRecursionRoom = 1000;

namespace recursion_room_detail {
// The room the calling thread has now, in levels; 0 inside a ProgramLimit.
inline thread_local int room = 0;
}  // namespace recursion_room_detail

class EngineRoom {
public:
    EngineRoom() {
        compat::move_recursion_depth(-kEngineRecursionRoom);
        recursion_room_detail::room += kEngineRecursionRoom;
    }
    ~EngineRoom() {
        recursion_room_detail::room -= kEngineRecursionRoom;
        compat::move_recursion_depth(kEngineRecursionRoom);
    }
    EngineRoom(const EngineRoom&) = delete;
    EngineRoom& operator=(const EngineRoom&) = delete;
};

class ProgramLimit {
public:
    ProgramLimit() : taken_(recursion_room_detail::room) {
        recursion_room_detail::room = 0;
        compat::move_recursion_depth(taken_);
    }
    ~ProgramLimit() {
        compat::move_recursion_depth(-taken_);
        recursion_room_detail::room = taken_;
    }
    ProgramLimit(const ProgramLimit&) = delete;
    ProgramLimit& operator=(const ProgramLimit&) = delete;

private:
    int taken_;  // the room the thread had when the scope began
};

}  // namespace tolcore::pyutil
