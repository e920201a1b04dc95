// Painting laid-out pages with Qt: onto a PDF writer, a printer or an image.
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include "report/qkreport.h"

namespace tarnley {
namespace {

QPageLayout PageLayoutOf(const TQkPageSetup& page) {
  // A4 and Letter by their ids, so the paper is the standard one exactly.
  const QPageSize size = page.size == u"A4"       ? QPageSize(QPageSize::A4)
                         : page.size == u"Letter" ? QPageSize(QPageSize::Letter)
                                                  : QPageSize(QSizeF(page.width, page.height), QPageSize::Millimeter);
  // The bands place themselves inside the margins: the device's own are none.
  return QPageLayout(size, page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                     QPageLayout::Millimeter);
}

int AlignmentFlags(TQkAlignment alignment) {
  switch (alignment) {
    case TQkAlignment::Center: return Qt::AlignHCenter;
    case TQkAlignment::Right: return Qt::AlignRight;
    default: return Qt::AlignLeft;
  }
}

}  // namespace

void PaintPage(QPainter& painter, const TQkPages& pages, int index, double dpi) {
  const double scale = dpi / 25.4;  // device dots per mm
  auto toDevice = [scale](const QRectF& mm) {
    return QRectF(mm.left() * scale, mm.top() * scale, mm.width() * scale, mm.height() * scale);
  };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const TQkDrawItem& item : pages.pages.at(static_cast<std::size_t>(index)).items) {
    const QRectF rect = toDevice(item.rect);
    if (item.isLine) {
      QPen pen(Qt::black);
      pen.setWidthF(std::max(item.thickness * scale, 1.0));
      painter.setPen(pen);
      if (item.direction == TQkLineDirection::Horizontal)
        painter.drawLine(rect.topLeft(), rect.topRight());
      else
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
      continue;
    }
    if (item.text.isEmpty()) continue;
    QFont font(item.font.family);
    font.setPointSizeF(item.font.size);
    font.setBold(item.font.bold);
    font.setItalic(item.font.italic);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(rect, AlignmentFlags(item.alignment) | Qt::AlignVCenter | Qt::TextSingleLine, item.text);
  }
  painter.restore();
}

bool PaintPages(const TQkPages& pages, QPagedPaintDevice& device) {
  if (!device.setPageLayout(PageLayoutOf(pages.page))) return false;
  QPainter painter;
  if (!painter.begin(&device)) return false;
  // Millimetres from the paper's corner; the painter's origin is the
  // device's paint rectangle, which with no margins is the paper.
  const double dpi = device.logicalDpiX();
  for (std::size_t i = 0; i < pages.pages.size(); ++i) {
    if (i > 0 && !device.newPage()) return false;
    PaintPage(painter, pages, static_cast<int>(i), dpi);
  }
  return painter.end();
}

void WritePdf(const TQkPages& pages, const QString& path) {
  bool written = false;
  {
    QPdfWriter writer(path);
    writer.setTitle(pages.documentName);
    writer.setCreator(QStringLiteral("Tarnley Stock"));
    written = PaintPages(pages, writer);
  }
  if (!written)
    throw EQkReportError(QStringLiteral("Report \"%1\": the PDF file \"%2\" cannot be written.")
                             .arg(pages.documentName, path)
                             .toStdString());
}

}  // namespace tarnley
