// Painting laid-out pages with Qt: onto a PDF writer, a printer or an image.
#include <QFile>
#include <cctype>
#include <cmath>
#include <vector>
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

// Qt writes each page's MediaBox in whole points (842 x 595 for A4
// landscape), a tenth of a millimetre off the paper (841.89 x 595.28).
// Rewrites every box to the exact size, its top edge kept where the page's
// content puts it, and moves the cross-reference offsets by the bytes the
// boxes grew. A file not laid out as expected is left as it is.
void WriteExactMediaBoxes(QByteArray& pdf, QSizeF points) {
  const QByteArray prefix = "/MediaBox [0 0 ";
  const qsizetype xref = pdf.lastIndexOf("\nxref\n0 ");
  const qsizetype start = pdf.lastIndexOf("\nstartxref\n");
  if (xref < 0 || start < xref) return;
  // Each box written: where it is, its length, what replaces it.
  struct Box {
    qsizetype at, size;
    QByteArray exact;
  };
  std::vector<Box> boxes;
  for (qsizetype at = pdf.indexOf(prefix); at >= 0 && at < xref; at = pdf.indexOf(prefix, at + 1)) {
    const qsizetype close = pdf.indexOf(']', at);
    const QList<QByteArray> numbers = pdf.mid(at + prefix.size(), close - at - prefix.size()).split(' ');
    bool wOk = false, hOk = false;
    const double w = numbers.size() == 2 ? numbers[0].toDouble(&wOk) : 0;
    const double h = numbers.size() == 2 ? numbers[1].toDouble(&hOk) : 0;
    if (close < 0 || !wOk || !hOk || std::abs(w - points.width()) > 1 || std::abs(h - points.height()) > 1) return;
    boxes.push_back({at, close + 1 - at,
                     "/MediaBox [0 " + QByteArray::number(h - points.height(), 'f', 2) + ' ' +
                         QByteArray::number(points.width(), 'f', 2) + ' ' + numbers[1] + ']'});
  }
  if (boxes.empty()) return;
  auto moved = [&boxes](qsizetype offset) {
    for (const Box& box : boxes)
      if (box.at < offset) offset += box.exact.size() - box.size;
    return offset;
  };
  // The table: "0 <count>\n", then entries of 20 bytes, each starting with a
  // 10-digit offset; then "startxref\n<offset>".
  const qsizetype countAt = xref + 8;
  const qsizetype countEnd = pdf.indexOf('\n', countAt);
  bool ok = false;
  const qsizetype count = countEnd < 0 ? 0 : pdf.mid(countAt, countEnd - countAt).trimmed().toLongLong(&ok);
  if (!ok || countEnd + 1 + count * 20 > start + 1) return;
  const qsizetype startValue = start + 11;
  qsizetype startDigits = 0;
  while (startValue + startDigits < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[startValue + startDigits])))
    ++startDigits;
  const qsizetype startxref = pdf.mid(startValue, startDigits).toLongLong(&ok);
  if (!ok) return;
  // Every entry read before any is written: a table that does not read
  // leaves the file untouched, not half rewritten.
  std::vector<qsizetype> offsets;
  for (qsizetype i = 1; i < count; ++i) {
    offsets.push_back(pdf.mid(countEnd + 1 + i * 20, 10).toLongLong(&ok));
    if (!ok) return;
  }
  for (qsizetype i = 1; i < count; ++i)
    pdf.replace(countEnd + 1 + i * 20, 10,
                QByteArray::number(moved(offsets[static_cast<std::size_t>(i - 1)])).rightJustified(10, '0'));
  pdf.replace(startValue, startDigits, QByteArray::number(moved(startxref)));
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) pdf.replace(it->at, it->size, it->exact);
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
  if (written) {
    QFile file(path);
    written = file.open(QIODevice::ReadOnly);
    QByteArray pdf = file.readAll();
    file.close();
    constexpr double kPointsPerMm = 72 / 25.4;
    WriteExactMediaBoxes(pdf, QSizeF(pages.page.PaperWidth(), pages.page.PaperHeight()) * kPointsPerMm);
    written = written && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(pdf) == pdf.size();
  }
  if (!written)
    throw EQkReportError(QStringLiteral("Report \"%1\": the PDF file \"%2\" cannot be written.")
                             .arg(pages.documentName, path)
                             .toStdString());
}

}  // namespace tarnley
