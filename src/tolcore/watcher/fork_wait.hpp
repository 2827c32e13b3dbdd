// A fork waits for the watcher's start threads. Their imports hold the import system's lock of
// each module they import; a child forked meanwhile inherits those locks held by a thread it does
// not have, and its first import of such a module (`logging`, which watchdog brings, or what
// watchdog's observer imports) would wait for ever. A fork that the program asks for while a
// start thread runs waits first, without the interpreter lock, until the start threads are done
// (at most two seconds); a start thread's own fork does not wait.
#pragma once

#include <atomic>

namespace tolcore::watcher {

// One start thread, counted from its making, before the thread begins (or, for one that first
// waits for the program's start, when that wait ends: it imports nothing while it waits), to the
// end of its body (`Inside`, on the thread itself), or to the object's end when the thread never
// ran.
class StartThreadRun {
public:
    StartThreadRun();
    ~StartThreadRun();
    StartThreadRun(const StartThreadRun&) = delete;
    StartThreadRun& operator=(const StartThreadRun&) = delete;

    // Held by the start thread around its body: marks the thread, ends the run on the way out.
    class Inside {
    public:
        explicit Inside(StartThreadRun& run);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

    private:
        StartThreadRun& run_;
    };

private:
    void end();
    std::atomic<bool> ended_{false};
};

// Registers the wait with the interpreter's fork hooks, once per process. Needs the
// interpreter lock.
void hold_forks_for_start_threads();

}  // namespace tolcore::watcher
