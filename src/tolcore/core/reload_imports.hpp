// The standard library that a reload's steps import on first use, imported ahead of the steps:
// the public views' dataclasses, the line mapping's difflib, the referrers' gc, and typing, the
// base of the standard-error proxy that shows the reload's notices. From a pass's first change
// on the program's threads wait for the pass, and an import reads files; the event merger
// imports them during the merge period before a file's first reload, while the program runs
// on, and a reload begins with them in any case.
//
//   core::import_what_reloads_use();  // sys.modules look-ups once they are loaded
#pragma once

namespace tolcore::core {

void import_what_reloads_use();

}  // namespace tolcore::core
