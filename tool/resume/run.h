// A precalculation that keeps checkpoints, and one taken up again from the
// last good checkpoint (`ondara precalc --checkpoint-every N`, `--resume`).
//
// The run is the module's own, linked into this program: the instance must
// come from a handler of the linked descriptor (linkedModule()), so that the
// tool can reach its solver state. It runs as the "Precalculate" button
// would, under the same status panel, with the same message boxes; only
// the panel's controls are not read (they show the instance's settings).
#pragma once

#include <string>

#include "abi/host_api.h"
#include "host/handler.h"
#include "host/host.h"

namespace resume {

// The module's descriptor as linked into this program.
const ModuleDescriptor *linkedModule() noexcept;

struct Options {
    int every = 0;       // a checkpoint after every that many frames; 0: none (a resume: as before)
    bool resume = false; // take the run up again from its checkpoint
};

// Runs the instance's precalculation. False when a resume was refused
// (the reason is printed); the outcome of a run that went ahead shows in
// the host's message boxes.
bool precalculate(host::Host &host, host::Instance &inst, const Options &options);

} // namespace resume
