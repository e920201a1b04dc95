// The main window's Backup and About buttons open these windows modally.
#include "fmabout.h"
#include "fmbackups.h"
#include "fmorrstock.h"

namespace tarnley {

void TfmOrrStock::WireBackupsAndAbout() {
  windows_.Backups = [this] {
    TfmBackups window(this);
    window.exec();
  };
  windows_.About = [this] {
    TfmAbout box(this);
    box.exec();
  };
}

}  // namespace tarnley
