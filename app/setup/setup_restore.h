// The setup helper's --restore: the database put back from a backup of the
// program's backup store.
#pragma once

#include "setup_options.h"

namespace tarnley::setup {

// RESTORE DATABASE from the program's backup store: every table and the
// catalog, since the tables depend on each other. The exit code.
int Restore(Options& options);

}  // namespace tarnley::setup
