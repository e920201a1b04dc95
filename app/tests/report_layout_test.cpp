// Laying a report out into pages over a small in-memory dataset, and the
// PDF written from it (checked with the PDF tools when they are installed).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>

#include "kit/qkformat.h"
#include "report_fixture.h"

namespace tarnley::testing {
namespace {

// The detail rows' names on a page (the first item of each detail band).
QStringList DetailNames(const TQkPage& page) {
  QStringList names;
  for (const TQkDrawItem& item : page.items)
    if (item.band == TQkBandKind::Detail && item.rect.left() == 6.35) names << item.text;
  return names;
}

class ReportLayoutTest : public ReportDataTest {};

// Rows flow over the pages: the title on the first, the header and the
// footer on each, every row once and in order, the summary once at the end
// (on a page of its own when the last one is full) with the right sums.
TEST_F(ReportLayoutTest, RowsFlowOverPagesBetweenHeaderAndFooter) {
  struct Case {
    int rows;
    std::size_t pages;
    int rowsOnLastPage;
  };
  // A4 landscape: 26 rows fit under the title and header of page 1, 28 on the others.
  const Case cases[] = {{60, 3, 6}, {82, 4, 0}, {24, 1, 24}, {26, 2, 0}, {27, 2, 1}, {0, 1, 0}};
  report_.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  int added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    Run("DELETE FROM Costs");
    AddRows(c.rows);
    added = c.rows;
    const TQkPages laid = report_.Layout();
    ASSERT_EQ(laid.pages.size(), c.pages);
    QStringList names;
    double lots = 0, qty = 0, cost = 0;
    for (int i = 1; i <= added; ++i) {
      lots += i * 1.25;
      qty += i * 10.5;
      cost += i * 100.125;
    }
    for (std::size_t p = 0; p < laid.pages.size(); ++p) {
      const TQkPage& page = laid.pages[p];
      const QString n = QString::number(p + 1);
      EXPECT_EQ(BandTexts(page, TQkBandKind::Title), p == 0 ? QStringList{QStringLiteral("Cost Summary")} : QStringList{});
      EXPECT_EQ(BandTexts(page, TQkBandKind::Header),
                (QStringList{QStringLiteral("Pelgrave Hardware"), QStringLiteral("at 31/3/2024"),
                             QStringLiteral("Category"), QStringLiteral("Lots"), QStringLiteral("Quantity"),
                             QStringLiteral("Cost Price")}));
      EXPECT_EQ(BandTexts(page, TQkBandKind::Footer),
                (QStringList{QStringLiteral("Sunday 31 March 2024 14:05"),
                             QStringLiteral("Page %1 of %2").arg(n).arg(laid.pages.size())}));
      // The footer's line stands at its place above the bottom margin.
      // No detail row reaches into the footer.
      for (const TQkDrawItem& item : page.items) {
        if (item.band == TQkBandKind::Footer && item.isLine) {
          EXPECT_DOUBLE_EQ(item.rect.top(), 210 - 6.35 - 10 + 1);
        }
        if (item.band == TQkBandKind::Detail) {
          EXPECT_LE(item.rect.bottom(), 210 - 6.35 - 10 + 1e-9);
        }
      }
      names << DetailNames(page);
      const bool last = p + 1 == laid.pages.size();
      EXPECT_EQ(BandTexts(page, TQkBandKind::Summary).isEmpty(), !last);
    }
    EXPECT_EQ(DetailNames(laid.pages.back()).size(), c.rowsOnLastPage);
    QStringList expected;
    for (int i = 1; i <= added; ++i) expected << Name(i);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(BandTexts(laid.pages.back(), TQkBandKind::Summary),
              (QStringList{QStringLiteral("Totals"), FormatNumber(QStringLiteral("#,##0.0"), lots),
                           FormatNumber(QStringLiteral("#,##0.0"), qty),
                           FormatNumber(QStringLiteral("$#,##0.00"), cost)}));
    // The report is done: every pipeline's dataset is closed, so the next
    // run opens its query again.
    EXPECT_FALSE(query_.Active());
    EXPECT_FALSE(options_.Active());
  }
  // The sums by hand for the 60-row case, as a reader checks them.
  Run("DELETE FROM Costs");
  AddRows(60);
  EXPECT_EQ(BandTexts(report_.Layout().pages.back(), TQkBandKind::Summary),
            (QStringList{QStringLiteral("Totals"), QStringLiteral("2,287.5"), QStringLiteral("19,215.0"),
                         QStringLiteral("$183,228.75")}));
}

TEST_F(ReportLayoutTest, FieldsShowByTheirFormatOrTheirOwnText) {
  AddRows(1);
  QByteArray layout = WithItem(SampleTemplate(), "detail",
                               R"({"type": "field", "pipeline": "plMain", "field": "Since",
                                   "left": 200, "top": 0, "width": 30, "height": 6})");
  layout = WithItem(layout, "detail",
                    R"({"type": "field", "pipeline": "plMain", "field": "Since", "format": "dddd d mmmm yyyy",
                        "left": 230, "top": 0, "width": 50, "height": 6})");
  layout = WithItem(layout, "detail",
                    R"({"type": "field", "pipeline": "plMain", "field": "Lots",
                        "left": 280, "top": 0, "width": 10, "height": 6})");
  layout = WithItem(layout, "summary",
                    R"({"type": "system", "variable": "pageNumber", "left": 200, "top": 3, "width": 10, "height": 6})");
  report_.LoadFromJson(layout, QStringLiteral("dates.rtm"));
  const TQkPages laid = report_.Layout();
  ASSERT_EQ(laid.pages.size(), 1u);
  EXPECT_EQ(BandTexts(laid.pages[0], TQkBandKind::Detail),
            (QStringList{QStringLiteral("Cat001"), QStringLiteral("1.3"), QStringLiteral("10.5"),
                         QStringLiteral("$100.13"), QStringLiteral("2/3/2024"), QStringLiteral("Saturday 2 March 2024"),
                         QStringLiteral("1.25")}));
  EXPECT_EQ(BandTexts(laid.pages[0], TQkBandKind::Summary).last(), QStringLiteral("1"));
}

// A field the pipeline lacks, or a number to sum that is text, fails the
// run with the one error before any page; the datasets are closed all the same.
TEST_F(ReportLayoutTest, AMissingFieldFailsTheRunClearly) {
  AddRows(3);
  struct Case {
    const char* band;
    const char* item;
    const char* reason;
  };
  const Case cases[] = {
      {"detail", R"({"type": "field", "pipeline": "plMain", "field": "Colour", "left": 0, "top": 0, "width": 9, "height": 6})",
       "Report \"Cost Summary Report\": the pipeline \"plMain\" has no field \"Colour\"."},
      {"header", R"({"type": "field", "pipeline": "plOptions", "field": "Fax", "left": 0, "top": 0, "width": 9, "height": 6})",
       "Report \"Cost Summary Report\": the pipeline \"plOptions\" has no field \"Fax\"."},
      {"summary", R"({"type": "sum", "field": "Name", "left": 0, "top": 0, "width": 9, "height": 6})",
       "Report \"Cost Summary Report\": the field \"Name\" of \"plMain\" is no number to sum."},
  };
  for (const Case& c : cases) {
    report_.LoadFromJson(WithItem(SampleTemplate(), c.band, c.item), QStringLiteral("sample.rtm"));
    try {
      report_.Layout();
      ADD_FAILURE() << "laid out: " << c.item;
    } catch (const EQkReportError& error) {
      EXPECT_STREQ(error.what(), c.reason);
    }
    EXPECT_FALSE(query_.Active());
    EXPECT_FALSE(options_.Active());
  }
}

// A pipeline the program keeps open for other uses stays open; one the
// report had to open is closed again.
TEST_F(ReportLayoutTest, APipelineKeptOpenStaysOpen) {
  AddRows(2);
  TQkReport report;
  RegisterSampleNames(report, &mainSource_, &optionsSource_);
  report.RegisterPipeline(QStringLiteral("plOptions"), &optionsSource_, false);
  report.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  report.Layout();
  EXPECT_FALSE(options_.Active());
  options_.Open();
  report.Layout();
  EXPECT_TRUE(options_.Active());
  EXPECT_FALSE(query_.Active());
}

QString RunTool(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    ADD_FAILURE() << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

TEST_F(ReportLayoutTest, ThePdfHasThePagesSizeMarginsAndTexts) {
  const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdfinfo.isEmpty() || pdftotext.isEmpty()) GTEST_SKIP() << "pdfinfo or pdftotext (poppler-utils) is not installed";
  AddRows(60);
  report_.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Cost Summary.pdf"));
  report_.PrintToPdf(path);

  const QString info = RunTool(pdfinfo, {path});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages: +3\\n")))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("841.89 x 595.28 pts"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Cost Summary Report"))) << info.toStdString();

  // The boxes were rewritten to the exact paper: every cross-reference
  // entry still points at its object (a reader would otherwise rebuild the
  // table, or fail).
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray pdf = file.readAll();
  const qsizetype xref = pdf.lastIndexOf("\nxref\n0 ");
  ASSERT_GT(xref, 0);
  const QList<QByteArray> table = pdf.mid(xref + 1).split('\n');
  const int objects = table[1].split(' ')[1].toInt();
  for (int i = 1; i < objects; ++i)
    EXPECT_TRUE(pdf.mid(table[2 + i].left(10).toLongLong()).startsWith(QByteArray::number(i) + " 0 obj")) << i;
  const qsizetype startxref = pdf.mid(pdf.lastIndexOf("startxref\n") + 10).split('\n')[0].trimmed().toLongLong();
  EXPECT_EQ(startxref, xref + 1);

  const QString text = RunTool(pdftotext, {QStringLiteral("-layout"), path, QStringLiteral("-")});
  for (const QString& expected :
       {QStringLiteral("Pelgrave Hardware"), QStringLiteral("at 31/3/2024"), QStringLiteral("Cost Price"),
        QStringLiteral("Cat001"), QStringLiteral("Cat060"), QStringLiteral("$6,007.50"), QStringLiteral("Totals"),
        QStringLiteral("$183,228.75"), QStringLiteral("19,215.0"), QStringLiteral("Sunday 31 March 2024 14:05"),
        QStringLiteral("Page 1 of 3"), QStringLiteral("Page 3 of 3")})
    EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("Totals")), 1);
  EXPECT_EQ(text.count(QStringLiteral("Cost Price")), 3);

  // The left margin: the leftmost word starts 6.35 mm (18.0 pt) from the edge.
  const QString boxes = RunTool(pdftotext, {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                            QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
  double left = 1e9;
  const QRegularExpression word(QStringLiteral("xMin=\"([0-9.]+)\""));
  for (auto it = word.globalMatch(boxes); it.hasNext();) left = std::min(left, it.next().captured(1).toDouble());
  EXPECT_GE(left, 18.0 - 0.01);
  EXPECT_LE(left, 19.5);
}

// Templates mutated at random that still load lay out without a crash, a
// hang or another error (their sizes and names are whatever the reader let
// through).
TEST_F(ReportLayoutTest, FuzzTheLayoutOfTemplatesThatLoad) {
  AddRows(3);
  std::mt19937 random(6161);
  QJsonObject tree = QJsonDocument::fromJson(SampleTemplate()).object();
  const QStringList bands{QStringLiteral("title"), QStringLiteral("header"), QStringLiteral("detail"),
                          QStringLiteral("footer"), QStringLiteral("summary")};
  const QStringList numbers{QStringLiteral("left"), QStringLiteral("top"), QStringLiteral("width"),
                            QStringLiteral("height")};
  const int cases = qEnvironmentVariableIsSet("QLX_REPORT_FUZZ_CASES")
                        ? qEnvironmentVariableIntValue("QLX_REPORT_FUZZ_CASES") / 10
                        : 300;
  for (int i = 0; i < cases; ++i) {
    // Change band heights and item boxes within what the reader allows.
    QJsonObject root = tree;
    QJsonObject allBands = root[QStringLiteral("bands")].toObject();
    const QString name = bands[static_cast<qsizetype>(random() % bands.size())];
    QJsonObject band = allBands[name].toObject();
    band[QStringLiteral("height")] = static_cast<double>(random() % 200);
    QJsonArray items = band[QStringLiteral("items")].toArray();
    for (qsizetype k = 0; k < items.size(); ++k) {
      QJsonObject item = items[k].toObject();
      item[numbers[static_cast<qsizetype>(random() % numbers.size())]] = static_cast<double>(random() % 2001);
      items[k] = item;
    }
    band[QStringLiteral("items")] = items;
    allBands[name] = band;
    root[QStringLiteral("bands")] = allBands;
    try {
      report_.LoadFromJson(QJsonDocument(root).toJson(), QStringLiteral("fuzz.rtm"));
      const TQkPages laid = report_.Layout();
      ASSERT_GE(laid.pages.size(), 1u);
      ASSERT_LE(laid.pages.size(), 4u);  // three rows, each on a page at worst, and the summary
    } catch (const EQkReportError&) {
    }
  }
}

}  // namespace
}  // namespace tarnley::testing
