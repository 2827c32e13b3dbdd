// Prompt moves: watchdog's inotify buffer holds a file's IN_MOVED_FROM for up to half a second,
// to pair it with the IN_MOVED_TO that follows, in a delayed queue whose reader, once it finds
// such an event at the head, sleeps that whole half second, even when the pairing took the
// event out long before. Every event behind it waits with it: a save through a temporary file
// renamed over the module (os.replace, an editor's safe write, a checkout) then reached the
// engine 0.5 s late whenever the two halves of its move came in two reads, and a burst of such
// saves came in two merge passes, the program running between them with half its files new.
//
// The engine's observer is watchdog's inotify observer with one change: its emitters' buffers
// queue their events in a `PromptDelayedQueue`, whose reader waits on the queue's condition
// for the rest of the head's delay, and whose `remove` (the pairing) wakes it. What the queue
// hands on, and when an unpaired move goes on, stay watchdog's. Another observer, or an inotify
// backend of another layout, is used as it is.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::watcher {

namespace py = pybind11;

// Declares PromptDelayedQueue and PromptMoveEmitter in `m`, made on first use.
void add_prompt_moves(py::module_& m);

// A new observer for the engine's watches: watchdog's, with prompt moves where it is inotify's.
py::object make_observer();

}  // namespace tolcore::watcher
