// The burst of saves that the engine applies as one unit: the files that the watcher pairs
// (each saved within the grace period of the one before), in the order they came. When one of
// them cannot be applied, every file of the burst goes back to its old code (the patcher undoes
// the burst's applies too), and one notice names each file with its reason once the watcher's
// merge pass that handled them has ended; it says they were saved together only when they
// all were. A burst whose later files come in a later merge pass shows a failure or a notice
// that an earlier pass showed already (the same held file failing again) only once. A held
// file that a later burst tries again and that fails as it failed when last held is named by
// its notice without its failure again. Held by the engine as its field `burst`; only the
// engine's reload path and the patcher's catch-up read and write it, on the merge thread.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::core {

namespace py = pybind11;

struct ReloadBurst {
    py::list files;                   // the paths of the burst, each once, in order
    py::list saved;                   // those of them that were saved (not only refused with them)
    py::dict reasons;                 // path -> why it cannot be applied (its last failure)
    py::dict held;                    // path -> the failures its reload held (ReloadFailureHold)
    py::list listings;                // the verbose listings of its applies, shown at its end
    py::set shown;                    // its failures and notices shown: not shown again
    py::dict failures;                // file -> its last failure held, kept from burst to burst
    py::object info = py::none();     // the reason dictionary of the failure to report
    py::object subject = py::none();  // the dotted name of what that failure refused, or None
    bool joining = false;             // the next saved file belongs to this burst
    bool to_show = false;             // rolled back, and the notice not shown yet
};

// Adds the record's class to the engine module (held only by the engine).
void add_reload_burst(py::module_& m);

// The engine's burst, made on first use.
ReloadBurst& burst_of(py::handle engine);

}  // namespace tolcore::core
