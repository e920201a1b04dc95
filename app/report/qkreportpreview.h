// The report's preview: laid-out pages painted on demand into a scroll area,
// with page navigation, "Save as PDF" and "Print" (through the print dialog).
#pragma once

#include <QWidget>

#include "report/qkreport.h"

class QLabel;
class QScrollArea;
class QToolButton;

namespace tarnley {

class TQkPreview : public QWidget {
  Q_OBJECT
 public:
  explicit TQkPreview(TQkPages pages, QWidget* parent = nullptr);
  ~TQkPreview() override;

  int PageCount() const { return static_cast<int>(pages_.pages.size()); }
  // The page shown, counting from 0.
  int CurrentPage() const { return current_; }
  void ShowPage(int index);
  const TQkPages& Pages() const { return pages_; }
  // The picture of the page shown (at the screen's resolution).
  QImage PageImage() const;
  // Writes the pages to a PDF file (the Save button asks for the name).
  void SavePdf(const QString& path);

 signals:
  // The window closed (it is deleted after).
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SaveClicked();
  void PrintClicked();

  TQkPages pages_;
  int current_ = -1;
  QScrollArea* scroll_ = nullptr;
  QLabel* pageView_ = nullptr;
  QLabel* pageLabel_ = nullptr;
  QToolButton* first_ = nullptr;
  QToolButton* prior_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* last_ = nullptr;
};

}  // namespace tarnley
