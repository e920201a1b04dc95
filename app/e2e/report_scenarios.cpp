// A report as the user makes one: the Reports button, the chooser, the
// report date asked, the preview, and the PDF saved from it.
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeWidget>

#include "scenario_fixture.h"
#include "stock/fmreporttemplates.h"

namespace tarnley::testing {
namespace {

using ReportScenario = ScenarioTest;

// What a command-line tool prints.
QString ToolOutput(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.start(tool, arguments);
  if (!process.waitForFinished(60000)) return QString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

TEST_F(ReportScenario, TheCostSummaryAtADateGoesFromTheReportsButtonToAnA4LandscapePdf) {
  // Sixteen cost lines an item: the last ones dated after 31 March 2024.
  StartFresh(30, {QStringLiteral("--costs-per-item"), QStringLiteral("16")});
  const QString pdf = Path(QStringLiteral("Cost Summary.pdf"));
  QStringList captions;
  QDate proposed;
  AnswerNextModal([&](QWidget& modal) {
    auto& chooser = static_cast<TfmReportTemplates&>(modal);
    captions = chooser.Captions();
    const QList<QTreeWidgetItem*> rows = chooser.ListView1->findItems(QStringLiteral("Cost Summary"), Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    chooser.ListView1->setCurrentItem(rows.front());
    // The report date, asked next.
    AnswerNextModal([&](QWidget& search) {
      auto* date = search.findChild<QDateEdit*>();
      ASSERT_NE(date, nullptr);
      proposed = date->date();
      date->setDate(QDate(2024, 3, 31));
      // Then the preview: Save as PDF, a name in the file dialog, Close.
      AnswerNextModal([&](QWidget& preview) {
        auto* save = preview.findChild<QToolButton*>(QStringLiteral("btnSavePdf"));
        ASSERT_NE(save, nullptr);
        AnswerNextModal([&](QWidget& files) {
          auto& dialog = static_cast<QFileDialog&>(files);
          dialog.selectFile(pdf);
          static_cast<QDialog&>(dialog).accept();
        });
        save->click();
        Snap(preview);
        preview.close();
      });
      search.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    chooser.OKBtn->click();
  });
  Main().sbReports->click();
  EXPECT_EQ(captions, (QStringList{"Cost", "Cost Summary", "Reorder", "Stock"}));
  EXPECT_EQ(proposed, script_.now.date());
  ASSERT_TRUE(QFile::exists(pdf));

  const QString info = ToolOutput(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+84[12](\\.\\d+)? x 595(\\.\\d+)? pts \\(A4\\)"))))
      << info.toStdString();
  const QString text = ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  // The header's date in the short format (its year in four digits), the
  // footer's print time by the clock.
  EXPECT_TRUE(text.contains(QStringLiteral("at 31/3/2024")));
  EXPECT_TRUE(text.contains(QLocale().toString(script_.now, QStringLiteral("dddd dd MMMM yyyy hh:mm"))));
  for (const QString& category : Stored(QStringLiteral("SELECT Name FROM StockCategories")))
    EXPECT_TRUE(text.contains(category)) << category.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("Totals")), 1);
  // The totals sum only the lines up to that day: the database's sums.
  const QStringList sums = Stored(QStringLiteral(
      "SELECT SUM(Lots), SUM(Qty), COUNT(*) FROM StockCosts WHERE \"Date\" <= DATE '2024-03-31'")).value(0).split('|');
  ASSERT_EQ(sums.size(), 3);
  EXPECT_LT(sums[2].toInt(), 30 * 16);
  const QString totals = QStringLiteral("Totals\\s+") + QRegularExpression::escape(QLocale().toString(sums[0].toDouble(), 'f', 1)) +
                         QStringLiteral("\\s+") + QRegularExpression::escape(QLocale().toString(sums[1].toDouble(), 'f', 1));
  EXPECT_TRUE(text.contains(QRegularExpression(totals))) << totals.toStdString() << "\n" << text.toStdString();
}

}  // namespace
}  // namespace tarnley::testing
