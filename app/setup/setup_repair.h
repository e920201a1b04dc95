// The setup helper's --repair: every table of the database verified, and
// those that need it repaired, with what each kept and lost and the way back.
#pragma once

#include "setup_options.h"

namespace tarnley::setup {

// VERIFY TABLE on every table of the database; a table that verifies
// damaged, or that will not open for it (a write that did not complete),
// gets REPAIR TABLE. The exit code.
int Repair(Options& options);

}  // namespace tarnley::setup
