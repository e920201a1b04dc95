// The set-up itself: the configuration, the database with the program's
// tables, its Options row and demo data, the start-up ini and the report
// templates, behind the mark of a set-up that has not finished.
#pragma once

#include "setup_options.h"

namespace tarnley::setup {

// Makes the data folder's database, ini and templates, or finishes a set-up
// cut short; the exit code. One run of the helper at a time on a data
// folder: another one running makes it refuse, changing nothing.
int Setup(Options& options);

}  // namespace tarnley::setup
