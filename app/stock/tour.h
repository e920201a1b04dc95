// The scripted tour the main job runs when there is no display: it walks the
// program's windows offscreen and saves a screenshot of each into a folder.
#pragma once

#include <QString>

namespace tarnley {

class TfmOrrStock;

// Shows each window in turn over the running program and writes
// "<nn>-<window>.png" into folder, and the Cost Summary Report up to today
// as "Cost Summary Report.pdf"; false when a screenshot or the report could
// not be saved.
bool RunTour(TfmOrrStock& mainWindow, const QString& folder);

}  // namespace tarnley
