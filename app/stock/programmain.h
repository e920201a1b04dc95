// The program's main block: the application, its data modules and the main
// window, in that order, and the message loop.
#pragma once

#include <memory>

namespace tarnley {

class TdmData;
class TdmDataQueries;
class TfmOrrStock;

// What a started program holds, freed in the reverse order of creation.
struct TStockProgram {
  std::unique_ptr<TdmData> data;
  std::unique_ptr<TdmDataQueries> queries;
  std::unique_ptr<TfmOrrStock> window;
  TStockProgram();
  ~TStockProgram();
  TStockProgram(const TStockProgram&) = delete;
  TStockProgram& operator=(const TStockProgram&) = delete;
};

// Creates dmData (and runs its start-up), then dmDataQueries, then the main
// window, centred and shown. False when the start-up failed: its box has
// been shown (what had no box went to stderr) and nothing stays open.
bool StartStockProgram(TStockProgram& program);

// The program: title "TarnleyStockDB", the start-up, the message loop; 1
// after a start-up failure. With TARNLEY_TOUR_FOLDER set it runs the tour
// into that folder after showing the main window and quits (boxes are then
// written to stdout and answered Yes/OK, so nothing waits for a user).
int ProgramMain(int argc, char** argv);

}  // namespace tarnley
