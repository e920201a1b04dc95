// The preview window: one page at a time, painted when it is shown.
#include "report/qkreportpreview.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/qkexceptions.h"

namespace tarnley {
namespace {

// The preview's resolution: a page at its printed size on a common screen.
constexpr double kPreviewDpi = 96;

// Draws one page into an image of its own: at 96 dots to the inch, 210 x 297 mm give 794 x 1123
// dots. The same PaintPage serves the PDF and the printer, so the preview shows their layout.
QImage RenderPage(const TQkPages& pages, int index) {
  const double dotsPerMm = kPreviewDpi / 25.4;
  QImage image(qRound(pages.page.PaperWidth() * dotsPerMm), qRound(pages.page.PaperHeight() * dotsPerMm),
               QImage::Format_RGB32);
  // The image's resolution makes font point sizes come out as on paper.
  image.setDotsPerMeterX(qRound(kPreviewDpi / 0.0254));
  image.setDotsPerMeterY(qRound(kPreviewDpi / 0.0254));
  // A new image holds undefined pixels and PaintPage draws no background, so the paper has to be
  // filled first.
  image.fill(Qt::white);
  QPainter painter(&image);
  PaintPage(painter, pages, index, kPreviewDpi);
  return image;
}

QToolButton* NavigationButton(const QString& text, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  return button;
}

}  // namespace

// Takes its own pages, so the window does not depend on the caller's. The order counts: ShowPage
// at the end uses the label, the view and the four navigation buttons, which must all exist by
// then.
TQkPreview::TQkPreview(TQkPages pages, QWidget* parent) : QWidget(parent, Qt::Window), pages_(std::move(pages)) {
  // Closing deletes the window, so it has to be created with new, and a pointer kept to it is
  // invalid afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(pages_.documentName.isEmpty() ? QStringLiteral("Preview") : pages_.documentName);
  first_ = NavigationButton(QStringLiteral("First"), this);
  prior_ = NavigationButton(QStringLiteral("Prior"), this);
  next_ = NavigationButton(QStringLiteral("Next"), this);
  last_ = NavigationButton(QStringLiteral("Last"), this);
  pageLabel_ = new QLabel(this);
  auto* save = NavigationButton(QStringLiteral("Save as PDF"), this);
  auto* print = NavigationButton(QStringLiteral("Print"), this);
  auto* close = NavigationButton(QStringLiteral("Close"), this);
  save->setObjectName(QStringLiteral("btnSavePdf"));
  print->setObjectName(QStringLiteral("btnPrint"));
  // The handlers pass the index they want without checking it; ShowPage brings it into range.
  connect(first_, &QToolButton::clicked, this, [this] { ShowPage(0); });
  connect(prior_, &QToolButton::clicked, this, [this] { ShowPage(current_ - 1); });
  connect(next_, &QToolButton::clicked, this, [this] { ShowPage(current_ + 1); });
  connect(last_, &QToolButton::clicked, this, [this] { ShowPage(PageCount() - 1); });
  connect(save, &QToolButton::clicked, this, &TQkPreview::SaveClicked);
  connect(print, &QToolButton::clicked, this, &TQkPreview::PrintClicked);
  connect(close, &QToolButton::clicked, this, &QWidget::close);

  auto* bar = new QHBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(first_), static_cast<QWidget*>(prior_), static_cast<QWidget*>(pageLabel_),
                     static_cast<QWidget*>(next_), static_cast<QWidget*>(last_)})
    bar->addWidget(w);
  bar->addStretch();
  bar->addWidget(save);
  bar->addWidget(print);
  bar->addWidget(close);
  // Made without a parent, because setWidget below hands it to the scroll area, which then owns
  // it.
  pageView_ = new QLabel;
  pageView_->setAlignment(Qt::AlignCenter);
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(pageView_);
  // Lets the label fill the area when the page is smaller, which is what centres the page.
  scroll_->setWidgetResizable(true);
  scroll_->setBackgroundRole(QPalette::Dark);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(scroll_);
  // An A4 landscape page at its printed size fits across.
  resize(1180, 820);
  ShowPage(0);
}

TQkPreview::~TQkPreview() = default;

void TQkPreview::ShowPage(int index) {
  // Without pages the upper bound below would be -1, less than the lower one, which std::clamp
  // does not allow.
  if (PageCount() == 0) return;
  index = std::clamp(index, 0, PageCount() - 1);
  // Showing the current page again does not paint it anew. For the first page to be painted at
  // all, current_ must start at a value other than 0.
  if (index != current_) {
    current_ = index;
    pageView_->setPixmap(QPixmap::fromImage(RenderPage(pages_, index)));
  }
  pageLabel_->setText(QStringLiteral("Page %1 of %2").arg(current_ + 1).arg(PageCount()));
  // The label counts from 1, the index from 0. With a single page all four buttons are off.
  first_->setEnabled(current_ > 0);
  prior_->setEnabled(current_ > 0);
  next_->setEnabled(current_ + 1 < PageCount());
  last_->setEnabled(current_ + 1 < PageCount());
}

// The page as last painted, at the preview's resolution; a null image if there was no page to
// show.
QImage TQkPreview::PageImage() const { return pageView_->pixmap().toImage(); }

// Lets the EQkReportError of WritePdf through to the caller; only SaveClicked turns it into a
// message.
void TQkPreview::SavePdf(const QString& path) { WritePdf(pages_, path); }

void TQkPreview::SaveClicked() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save as PDF"),
                                                    pages_.documentName + QStringLiteral(".pdf"),
                                                    QStringLiteral("PDF files (*.pdf)"));
  if (path.isEmpty()) return;
  // Qt does not support exceptions passing through its event loop, so whatever is thrown must be
  // caught within the slot.
  try {
    SavePdf(path);
  } catch (...) {
    ShowException(std::current_exception());
  }
}

void TQkPreview::PrintClicked() {
  QPrinter printer(QPrinter::HighResolution);
  // PaintPages measures from the corner of the paper, so the origin must lie there and not at the
  // printer's margins.
  printer.setFullPage(true);
  printer.setDocName(pages_.documentName);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // PaintPages reports failure by its result, so the error is made here and shown the same way as
  // one from saving.
  if (!PaintPages(pages_, printer))
    ShowException(std::make_exception_ptr(EQkReportError(
        QStringLiteral("Report \"%1\": the printer cannot print it.").arg(pages_.documentName).toStdString())));
}

// Closed is emitted while the window still exists, so a receiver called directly may still use it.
// The event is always accepted: nothing here can keep the window open.
void TQkPreview::closeEvent(QCloseEvent* event) {
  emit Closed();
  event->accept();
}

}  // namespace tarnley
