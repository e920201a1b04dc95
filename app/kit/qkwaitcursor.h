// The hourglass while long work runs, restored however the work ends.
#pragma once

#include <QApplication>

namespace tarnley {

class TQkWaitCursor {
 public:
  TQkWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TQkWaitCursor() { QApplication::restoreOverrideCursor(); }
  TQkWaitCursor(const TQkWaitCursor&) = delete;
  TQkWaitCursor& operator=(const TQkWaitCursor&) = delete;
};

}  // namespace tarnley
