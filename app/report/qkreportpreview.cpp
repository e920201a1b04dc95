// The preview window.
#include "report/qkreportpreview.h"

#include <QCloseEvent>

namespace tarnley {

TQkPreview::TQkPreview(TQkPages pages, QWidget* parent) : QWidget(parent, Qt::Window), pages_(std::move(pages)) {
  setAttribute(Qt::WA_DeleteOnClose);
}
TQkPreview::~TQkPreview() = default;
void TQkPreview::ShowPage(int index) { current_ = index; }
void TQkPreview::SavePdf(const QString& path) { WritePdf(pages_, path); }
void TQkPreview::closeEvent(QCloseEvent* event) {
  emit Closed();
  event->accept();
}

}  // namespace tarnley
