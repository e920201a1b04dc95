#include "fmorrstock.h"

namespace tarnley {

TfmOrrStock::TfmOrrStock(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Oda Tarnley Stock Database"));
}

TfmOrrStock::~TfmOrrStock() = default;

}  // namespace tarnley
