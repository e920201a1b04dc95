// The main window: the category tree, the stock grid, the costs and
// substitutes pages, the buttons that open every other window.
#pragma once

#include <QMainWindow>

namespace tarnley {

class TfmOrrStock : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfmOrrStock(QWidget* parent = nullptr);
  ~TfmOrrStock() override;
};

}  // namespace tarnley
