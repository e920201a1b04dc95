// The report queries, the template chooser, the report window and the
// Reports button, on the stock windows' database with suppliers and cost
// lines added.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "backup_fixture.h"
#include "kit/qkformat.h"
#include "report/qkreportpreview.h"
#include "stock/fmorrstock.h"
#include "stock/fmreports.h"
#include "stock/fmreporttemplates.h"
#include "stock/tour.h"
#include "stockwindows_fixture.h"

namespace tarnley::testing {
namespace {

// The stock windows' rows plus: suppliers on AB12 and CD34 (Fasteners) and
// HG01 (Hinges), none on AB05; CD34's Qty equals its ReorderQty; cost lines
// on CD34 dated 31 March and 1 April 2024 and on HG01 dated 15 March 2024.
class ReportsTest : public StockWindowsTest {
 protected:
  // The expected texts, such as 31/3/2024, are day first. As a member of the fixture this is in
  // place before SetUp runs and stays until after TearDown.
  LocaleScope australian_{QLocale(QLocale::English, QLocale::Australia)};

  void SetUp() override {
    StockWindowsTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // statements below would run on a module that may not have been set up.
    if (HasFatalFailure()) return;
    // StockID 2 is CD34 and 4 is HG01. Lots x LotSize x UnitCost gives the totals the tests
    // expect: 2 x 10 x 3 = 60, 1 x 10 x 7 = 70 and 4 x 1 x 2.5 = 10.
    for (const char* sql : {
             "UPDATE Stock SET SupplierID = 1 WHERE ProductCode IN ('AB12', 'CD34')",
             "UPDATE Stock SET SupplierID = 2, Qty = 3, ReorderQty = 5 WHERE ProductCode = 'HG01'",
             "UPDATE Stock SET ReorderQty = 10 WHERE ProductCode = 'CD34'",
             "UPDATE Stock SET Qty = 1, ReorderQty = 9 WHERE ProductCode = 'AB05'",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost, UnitSell) "
             "VALUES (2, DATE '2024-03-31', 2, 10, 3, 4.5)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) VALUES (2, DATE '2024-04-01', 1, 10, 7)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) VALUES (4, DATE '2024-03-15', 4, 1, 2.5)",
         })
      module_->QLXDatabase1.Execute(sql);
  }

  // The rows of an open query: the named fields' texts joined by '|'.
  static QStringList Read(quillbase::TQLXQuery& query, const QStringList& fields) {
    // Starts from First(), so an open query can be read more than once, and leaves it open at its
    // end. A null field gives an empty text, which keeps its place between the bars.
    QStringList rows;
    for (query.First(); !query.Eof(); query.Next()) {
      QStringList values;
      for (const QString& field : fields) values << FromEngineText(query.FieldByName(ToEngineText(field)).AsString());
      rows << values.join(QLatin1Char('|'));
    }
    return rows;
  }
  QString TemplatesFolder() const { return Path(QStringLiteral("Templates")); }
  // A template the setup helper wrote into the data folder.
  QByteArray Shipped(const QString& name) const {
    // An EXPECT, since a fatal ASSERT cannot be used in a function that returns a value; a file
    // that does not open is reported and read as empty.
    QFile file(TemplatesFolder() + QLatin1Char('/') + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
  }
  void WriteTemplate(const QString& name, const QByteArray& bytes, const QDateTime& written = QDateTime()) {
    QFile file(TemplatesFolder() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // Flushed before the time is set: bytes still buffered would be written on closing and move
    // the modification time to now. Without a valid time the file keeps the one it gets by being
    // written.
    ASSERT_TRUE(file.flush());
    if (written.isValid()) {
      ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
  }
  // The report's answer to its search fields: the Cost Summary's date.
  static TQkAskSearchValues Answer(const QDate& date, QString* proposed = nullptr) {
    // The returned function keeps the pointer, so the caller's string must outlive the report's
    // use of it. The proposal is noted before the field's value is replaced, as alias=expression.
    return [date, proposed](TQkReport& report, QWidget*) {
      TQkSearchField* field = report.FindSearchField(QStringLiteral("ReportDate"));
      if (field == nullptr) return false;
      if (proposed != nullptr) *proposed = field->alias + QLatin1Char('=') + field->expression;
      field->value = date;
      return true;
    };
  }
  // The texts of one band's items, a row of items at the same height
  // joined by '|' from left to right, page after page; empty texts left out.
  static QStringList BandRows(const TQkPages& pages, TQkBandKind band) {
    QStringList rows;
    for (const TQkPage& page : pages.pages) {
      // The pointers refer into pages, which stays unchanged while they are used. The list is made
      // anew for each page, so a row never runs over a page end.
      std::vector<const TQkDrawItem*> items;
      for (const TQkDrawItem& item : page.items)
        if (item.band == band && !item.isLine && !item.text.isEmpty()) items.push_back(&item);
      // Sorts by top, then by left, as the items need not be drawn in reading order. The tops are
      // compared exactly, so items even slightly apart in height become separate rows.
      std::stable_sort(items.begin(), items.end(), [](const TQkDrawItem* a, const TQkDrawItem* b) {
        return a->rect.top() != b->rect.top() ? a->rect.top() < b->rect.top() : a->rect.left() < b->rect.left();
      });
      QStringList row;
      for (std::size_t i = 0; i < items.size(); ++i) {
        row << items[i]->text;
        // A row ends at the last item or where the next one has another top: tops 10, 10, 20 give
        // two rows. The test for the last item comes first, as items[i + 1] would otherwise be
        // read past the end.
        if (i + 1 == items.size() || items[i + 1]->rect.top() != items[i]->rect.top()) {
          rows << row.join(QLatin1Char('|'));
          row.clear();
        }
      }
    }
    return rows;
  }
  static QStringList FirstColumn(const QStringList& rows) {
    QStringList first;
    // Takes the text before the first bar. BandRows leaves empty texts out, so this is the first
    // text that is not empty, which need not be the leftmost item of the band.
    for (const QString& row : rows) first << row.section(QLatin1Char('|'), 0, 0);
    return first;
  }
  // The report queries that are open.
  QStringList OpenQueries() const {
    // Tests expect this to be empty after a report. qyStock1 is already open when the fixture is
    // ready, so an empty list means that this one was closed as well.
    QStringList open;
    const std::pair<const char*, quillbase::TQLXQuery*> queries[] = {
        {"qyStock1", &queries_->qyStock1}, {"qyStock2", &queries_->qyStock2}, {"qyStock3", &queries_->qyStock3},
        {"qyStock4", &queries_->qyStock4}, {"qyStock5", &queries_->qyStock5}};
    for (const auto& [name, query] : queries)
      if (query->Active()) open << QString::fromLatin1(name);
    return open;
  }
  // Runs answer on the first window of type T shown from now on (within
  // a bound), inside whatever modal loop is running then.
  template <typename T>
  static void WhenShown(std::function<void(T&)> answer) {
    // A timer, because the caller is about to block in a click that runs its own event loop; the
    // ticks arrive inside that loop. The timer has no parent and must delete itself on both ways
    // out.
    auto* timer = new QTimer;
    // Shared, because the lambda's captures are const and the count has to survive from tick to
    // tick.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer = std::move(answer)] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        T* shown = qobject_cast<T*>(widget);
        if (shown == nullptr || !shown->isVisible()) continue;
        // Stopped before answer runs: an answer that spins an event loop would otherwise be
        // entered again by the next tick. Deletion is deferred because the running lambda is owned
        // by the timer's connection and would be destroyed under itself.
        timer->stop();
        timer->deleteLater();
        answer(*shown);
        return;
      }
      // The 501st tick without such a window gives up, after about five seconds at 10 ms a tick.
      // The failure is only recorded here; a modal loop that is still running is not ended by it.
      if (++*tries > 500) {
        ADD_FAILURE() << "no window of the kind awaited was shown";
        timer->stop();
        timer->deleteLater();
      }
    });
    timer->start(10);
  }
  // Runs a command-line tool and answers its output.
  static QString RunTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    // waitForFinished also answers false for a tool that never started. The exit code means
    // something only after a normal exit, so the exit status is tested before it. On failure the
    // empty answer makes the caller's own checks on the text fail too.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      ADD_FAILURE() << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
      return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
  }

  // Reopens query on the current category and reads it.
  static QStringList Reopen(quillbase::TQLXQuery& query, const QStringList& fields) {
    // Closed first so that the query runs again and takes the category that is current now; it is
    // left open for the caller to look at its fields.
    query.Close();
    query.Open();
    return Read(query, fields);
  }
};

TEST_F(ReportsTest, TheItemReportsCoverTheCurrentCategorysItemsWithASupplier) {
  // The cost report opened with the module; AB12 has no cost lines and is
  // there once, AB05 has no supplier.
  ASSERT_TRUE(queries_->qyStock1.Active());
  const QStringList costFields{"ProductCode", "StockCategoryName", "LocationName", "SupplierName", "Date", "Lots1",
                               "UnitCost", "UnitSell", "TotalCost"};
  EXPECT_EQ(Reopen(queries_->qyStock1, costFields),
            (QStringList{"AB12|Fasteners|Bay A|Zed|||||", "CD34|Fasteners|Bay B|Zed|2024-01-10|0.5|2||10",
                         "CD34|Fasteners|Bay B|Zed|2024-02-10|0.5|2||10",
                         "CD34|Fasteners|Bay B|Zed|2024-03-31|2|3|4.5|60",
                         "CD34|Fasteners|Bay B|Zed|2024-04-01|1|7||70"}));
  EXPECT_EQ(Reopen(queries_->qyStock2, {"ProductCode", "SupplierName", "LocationName", "Colour", "CoreColour"}),
            (QStringList{"AB12|Zed|Bay A||", "CD34|Zed|Bay B|Red|"}));
  // CD34's Qty equals its ReorderQty; AB05 is below its own but has no supplier.
  EXPECT_EQ(Reopen(queries_->qyStock3, {"ProductCode", "Qty", "ReorderQty", "SupplierName"}),
            (QStringList{"CD34|10|10|Zed"}));
  // DisplayText goes through the field's display format, where AsString above gave a plain 10.
  EXPECT_EQ(queries_->qyStock3.FieldByName("Qty").DisplayText(), "10.00");

  // Moves from Fasteners to Hinges, the last category. Qty1 is then 4, the cost line's 4 lots of
  // 1, and not HG01's own Qty of 3; that 3 is below its ReorderQty of 5, so the reorder query
  // lists it.
  module_->taStockCategories.Last();
  EXPECT_EQ(Reopen(queries_->qyStock1, {"ProductCode", "SupplierName", "Qty1"}), (QStringList{"HG01|Acme|4"}));
  EXPECT_EQ(Reopen(queries_->qyStock3, {"ProductCode"}), (QStringList{"HG01"}));
}

TEST_F(ReportsTest, TheCostSummariesEqualPlainSums) {
  const QStringList fields{"Name", "Lots", "Qty", "CostPrice"};
  quillbase::TQLXQuery& all = queries_->qyStock4;
  all.Open();
  // Fasteners adds up CD34's four lines: 0.5 + 0.5 + 2 + 1 = 4 lots of 10, and 10 + 10 + 60 + 70 =
  // 150. The second check sets the same rows against a plain grouping of the tables, so that the
  // literals are not the only witness.
  EXPECT_EQ(Read(all, fields), (QStringList{"Fasteners|4|40|150", "Hinges|4|4|10"}));
  EXPECT_EQ(Read(all, fields),
            Stored("SELECT c.Name, Sum(s.Lots), Sum(s.Qty), Sum(s.TotalCost) FROM StockCosts s, Stock t, "
                   "StockCategories c WHERE s.StockID = t.ID AND t.CategoryID = c.ID GROUP BY c.Name ORDER BY c.Name"));
  // Up to and including the day.
  quillbase::TQLXQuery& dated = queries_->qyStock5;
  // The parameter is set between Close and Open, so each call runs the query anew with its own
  // day.
  const auto upTo = [&](const char* day) {
    dated.Close();
    dated.ParamByName("ReportDate").Value = std::string(day);
    dated.Open();
    return Read(dated, fields);
  };
  // 31 March keeps the line of that very day and drops only April's 70: 150 - 70 = 80. A day
  // earlier its 60 goes as well, leaving 20. Before the first line, of 10 January, there are no
  // rows at all, not rows of zeros.
  EXPECT_EQ(upTo("2024-03-31"), (QStringList{"Fasteners|3|30|80", "Hinges|4|4|10"}));
  EXPECT_EQ(upTo("2024-03-30"), (QStringList{"Fasteners|1|10|20", "Hinges|4|4|10"}));
  EXPECT_EQ(upTo("2024-01-09"), QStringList{});
}

TEST_F(ReportsTest, TheChooserListsTemplatesByCaptionAndTheReportLoadsTheChosenFile) {
  // A copy of the Stock template under another name, with a fixed modification time so that the
  // chooser's second column can be compared as an exact text.
  WriteTemplate(QStringLiteral("Stock List.rtm"), Shipped(QStringLiteral("Stock.rtm")),
                QDateTime(QDate(2024, 3, 7), QTime(9, 5, 30)));
  WriteTemplate(QStringLiteral("alpha.rtm"), Shipped(QStringLiteral("Stock.rtm")));
  // Not listed: the report would look for "Upper.rtm"; a folder; another kind.
  WriteTemplate(QStringLiteral("Upper.RTM"), Shipped(QStringLiteral("Stock.rtm")));
  ASSERT_TRUE(QDir(TemplatesFolder()).mkdir(QStringLiteral("Folder.rtm")));
  WriteTemplate(QStringLiteral("notes.txt"), "notes");
  TfmOrrStock window;
  services_.boxes.clear();
  QStringList captions;
  QString written;
  // Both answers are set up before the click, which blocks while the chooser and then the preview
  // are open. This one notes the captions and the time, then picks a row.
  AnswerModal([&](QWidget& modal) {
    auto* chooser = qobject_cast<TfmReportTemplates*>(&modal);
    ASSERT_NE(chooser, nullptr);
    captions = chooser->Captions();
    QTreeWidgetItem* row = chooser->ListView1->findItems(QStringLiteral("Stock List"), Qt::MatchExactly).value(0);
    ASSERT_NE(row, nullptr);
    written = row->text(1);
    chooser->ListView1->setCurrentItem(row);
    // The signal is emitted directly, as no mouse event takes place; the row is made current
    // first, as a real double-click would have done.
    emit chooser->ListView1->itemDoubleClicked(row, 0);
  });
  QStringList items;
  int previews = 0;
  WhenShown<TQkPreview>([&](TQkPreview& preview) {
    ++previews;
    items = FirstColumn(BandRows(preview.Pages(), TQkBandKind::Detail));
    preview.close();
  });
  window.sbReports->click();
  // The order ignores case, with alpha before Cost, and the captions lack the .rtm ending. The
  // three entries written above that must not appear are absent.
  EXPECT_EQ(captions, (QStringList{"alpha", "Cost", "Cost Summary", "Reorder", "Stock", "Stock List"}));
  EXPECT_EQ(written, QStringLiteral("Thursday 07 March 2024 09:05:30"));
  // Checked straight after click() returns, so the preview was shown and closed within the click.
  // The items are those of the Stock template: AB05, which has no supplier, is not among them.
  EXPECT_EQ(previews, 1);
  EXPECT_EQ(items, (QStringList{"AB12", "CD34"}));
  EXPECT_TRUE(window.findChildren<TfmReports*>().isEmpty());
  EXPECT_TRUE(OpenQueries().isEmpty()) << OpenQueries().join(' ').toStdString();
  EXPECT_TRUE(services_.boxes.empty()) << services_.Texts().join('|').toStdString();
}

TEST_F(ReportsTest, CancellingTheChooserOrTheSearchDialogRunsNoReport) {
  TfmOrrStock window;
  services_.boxes.clear();
  int reports = 0;
  // A copy of the window's own handler, taken before it is replaced. The wrapper counts and then
  // forwards to the copy; calling the member instead would call the wrapper itself without end.
  const auto report = window.OtherWindows().Report;
  window.OtherWindows().Report = [&](const QString& file) {
    ++reports;
    report(file);
  };
  // OK with no row selected; Cancel with one.
  for (bool cancel : {false, true}) {
    AnswerModal([cancel](QWidget& modal) {
      auto* chooser = qobject_cast<TfmReportTemplates*>(&modal);
      ASSERT_NE(chooser, nullptr);
      if (cancel) chooser->ListView1->setCurrentItem(chooser->ListView1->topLevelItem(0));
      (cancel ? chooser->CancelBtn : chooser->OKBtn)->click();
    });
    window.sbReports->click();
  }
  EXPECT_EQ(reports, 0);
  // The Cost Summary's date asked and cancelled.
  window.OtherWindows().ReportTemplates = [] { return QStringLiteral("Cost Summary"); };
  bool dateAsked = false;
  // The chooser has been replaced by a fixed answer, so the next modal window is the one that asks
  // for the date. Closing it counts as cancelling.
  AnswerModal([&](QWidget& modal) {
    dateAsked = modal.findChild<QDateEdit*>() != nullptr;
    modal.close();
  });
  window.sbReports->click();
  // The report was started this time, unlike in the two rounds above, and ended at its date: no
  // preview is visible and no query is left open.
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(dateAsked);
  for (QWidget* widget : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<TQkPreview*>(widget) != nullptr && widget->isVisible());
  EXPECT_TRUE(OpenQueries().isEmpty()) << OpenQueries().join(' ').toStdString();
  EXPECT_TRUE(services_.boxes.empty()) << services_.Texts().join('|').toStdString();
}

TEST_F(ReportsTest, ATemplateThatCannotBeLoadedOrRunGivesOneBoxAndNoReport) {
  TfmOrrStock window;
  window.OtherWindows().ReportTemplates = [] { return QStringLiteral("Broken"); };
  const QByteArray stock = Shipped(QStringLiteral("Stock.rtm"));
  const struct {
    // Each case has the file's bytes and a part of the message they must give. The last two alter
    // a copy of the shipped Stock template, so everything but the one replaced name stays valid.
    const char* name;
    QByteArray bytes;
    const char* says;
  } cases[] = {
      {"not a template", "Report Builder file, binary", "\"Broken.rtm\": not a report template"},
      {"a foreign tag", R"({"format": "someone-else", "version": 1})", "\"Broken.rtm\": not a report template"},
      {"an unknown pipeline", QByteArray(stock).replace("\"plStock2\"", "\"plStock9\""), "\"plStock9\""},
      // Found only as the report runs, with its query open.
      {"a missing field", QByteArray(stock).replace("\"ProductCode\"", "\"NoSuchField\""), "no field \"NoSuchField\""},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.name);
    WriteTemplate(QStringLiteral("Broken.rtm"), broken.bytes);
    services_.boxes.clear();
    int previews = 0;
    // No answer is set up for a modal window here: the click has to come back by itself, with the
    // error in the recorded boxes.
    window.sbReports->click();
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TQkPreview*>(widget) != nullptr && widget->isVisible()) ++previews;
    EXPECT_EQ(previews, 0);
    // Fatal, since the next check reads the first box and there may be none.
    ASSERT_EQ(services_.boxes.size(), 1u);
    EXPECT_TRUE(services_.boxes[0].text.contains(QString::fromLatin1(broken.says)))
        << services_.boxes[0].text.toStdString();
    EXPECT_TRUE(window.findChildren<TfmReports*>().isEmpty());
    EXPECT_TRUE(OpenQueries().isEmpty()) << OpenQueries().join(' ').toStdString();
  }
}

TEST_F(ReportsTest, TheCostSummaryProposesTodayAndSumsTheLinesUpToTheDayChosen) {
  TfmReports reports;
  QString proposed;
  // No template is loaded, so the report runs on its built-in layout, the Cost Summary. Prepare
  // asks for the date and has to come before Layout.
  reports.ppReport1.SetAskSearchValues(Answer(QDate(2024, 3, 31), &proposed));
  ASSERT_TRUE(reports.ppReport1.Prepare());
  // Today is 7 March 2024 for this test, written day first. The answer then puts 31 March in its
  // place, which reaches ReportDate as midnight of that day.
  EXPECT_EQ(proposed, QStringLiteral("Report Date=7/3/2024"));
  EXPECT_EQ(reports.ReportDate, QDateTime(QDate(2024, 3, 31), QTime(0, 0)));
  const TQkPages pages = reports.ppReport1.Layout();
  EXPECT_EQ(pages.documentName, QStringLiteral("Cost Summary Report"));
  EXPECT_TRUE(BandRows(pages, TQkBandKind::Header).contains(QStringLiteral("at 31/3/2024")))
      << BandRows(pages, TQkBandKind::Header).join('\n').toStdString();
  const QStringList rows = BandRows(pages, TQkBandKind::Detail);
  EXPECT_EQ(rows, (QStringList{"Fasteners|3.0|30.0|$80.00", "Hinges|4.0|4.0|$10.00"}));
  // The same as the plain sums, through the formats.
  QStringList summed;
  for (const QString& row : Stored("SELECT c.Name, Sum(s.Lots), Sum(s.Qty), Sum(s.TotalCost) FROM StockCosts s, "
                                   "Stock t, StockCategories c WHERE s.StockID = t.ID AND t.CategoryID = c.ID "
                                   "AND s.\"Date\" <= DATE '2024-03-31' GROUP BY c.Name ORDER BY c.Name")) {
    const QStringList values = row.split(QLatin1Char('|'));
    // The columns' formats applied to the plain sums: 80 becomes $80.00 and 30 becomes 30.0.
    summed << QStringList{values[0], FormatNumber(QStringLiteral("#,##0.0"), values[1].toDouble()),
                          FormatNumber(QStringLiteral("#,##0.0"), values[2].toDouble()),
                          FormatNumber(QStringLiteral("$#,##0.00"), values[3].toDouble())}
                  .join(QLatin1Char('|'));
  }
  EXPECT_EQ(rows, summed);
  // The totals of the two rows above: 3 + 4 lots, 30 + 4 pieces, $80 + $10.
  EXPECT_EQ(BandRows(pages, TQkBandKind::Summary), (QStringList{"Totals|7.0|34.0|$90.00"}));
  EXPECT_TRUE(OpenQueries().isEmpty()) << OpenQueries().join(' ').toStdString();

  // Under another name the same layout gets no date field and sets no
  // parameter.
  TfmReports other;
  QByteArray renamed = BuiltInReportLayout();
  renamed.replace("\"Cost Summary Report\"", "\"Category Totals\"");
  other.ppReport1.LoadFromJson(renamed, QStringLiteral("Category Totals.rtm"));
  bool asked = false;
  // Notes that it was called and answers true, so if the date were asked for, Prepare could still
  // succeed and the check on asked would show it.
  other.ppReport1.SetAskSearchValues([&](TQkReport&, QWidget*) { return asked = true; });
  ASSERT_TRUE(other.ppReport1.Prepare());
  EXPECT_TRUE(other.ppReport1.SearchFields().empty());
  EXPECT_FALSE(asked);
  EXPECT_FALSE(other.ReportDate.isValid());
}

TEST_F(ReportsTest, TheCostSummaryPdfIsA4LandscapeWithHeaderAndFooterOnEveryPageAndTotalsOnce) {
  if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
    GTEST_SKIP() << "pdfinfo and pdftotext (poppler-utils) are needed";
  // Enough categories for several pages; one with thousands.
  QStringList categories{"Fasteners", "Hinges"};
  // Sixty categories, 10 to 69, each with one item; with Fasteners and Hinges the summary has 62
  // rows.
  for (int id = 10; id < 70; ++id) {
    const QString name = QStringLiteral("Range %1").arg(id);
    categories << name;
    module_->QLXDatabase1.Execute(
        ToEngineText(QStringLiteral("INSERT INTO StockCategories VALUES (%1, '%2')").arg(id).arg(name)));
    // One arg() call fills every %1, so category 10 gets the item R10.
    module_->QLXDatabase1.Execute(ToEngineText(
        QStringLiteral("INSERT INTO Stock (CategoryID, ProductCode, LotSize) VALUES (%1, 'R%1', 1)").arg(id)));
  }
  // One cost line for each new item, dated before the day asked for. Category 10 gets 10 x 25 =
  // 250 lots of 1.5, which is 375 pieces and $750. The condition keeps the fixture's own items
  // out.
  module_->QLXDatabase1.Execute(
      "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) "
      "SELECT ID, DATE '2024-03-01', CategoryID * 25, 1.5, 2 FROM Stock WHERE CategoryID >= 10");
  TfmReports reports;
  reports.ppReport1.SetAskSearchValues(Answer(QDate(2024, 3, 31)));
  ASSERT_TRUE(reports.ppReport1.Prepare());
  const QString pdf = Path(QStringLiteral("Cost Summary Report.pdf"));
  reports.ppReport1.PrintToPdf(pdf);

  const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
  // A4 landscape: 297 x 210 mm.
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+841.89 x 595.28 pts \\(A4\\)"))))
      << info.toStdString();
  // Without a match the captured text is empty and the count 0, which fails the next check.
  const int pageCount = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
  EXPECT_GE(pageCount, 2);
  // With -layout the columns of a row stay on one line, which the row patterns below rely on; the
  // final "-" sends the text to standard output, where RunTool reads it.
  const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  QStringList pages = text.split(QLatin1Char('\f'));
  // pdftotext ends each page with a form feed, so the split leaves an empty piece after the last
  // page. Kept, it would make the count one too many.
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
  ASSERT_EQ(pages.size(), pageCount);
  for (int i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    for (const QString& each : {QStringLiteral("Oda Tarnley"), QStringLiteral("Cost Summary Report"),
                                QStringLiteral("at 31/3/2024"), QStringLiteral("Category"),
                                QStringLiteral("Cost Price"), QStringLiteral("Thursday 07 March 2024 09:05"),
                                QStringLiteral("Page %1 of %2").arg(i + 1).arg(pageCount)})
      EXPECT_TRUE(pages[i].contains(each)) << each.toStdString();
  }
  // Once in the whole text and on the last page: the summary band is not repeated with the header
  // and footer.
  EXPECT_EQ(text.count(QStringLiteral("Totals")), 1);
  EXPECT_TRUE(pages.last().contains(QStringLiteral("Totals")));
  for (const QString& category : categories) EXPECT_TRUE(text.contains(category)) << category.toStdString();
  // Range 69: 1,725 lots of 1.5, at $2.
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Range 69\\s+1,725.0\\s+2,587.5\\s+\\$5,175.00"))));
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Fasteners\\s+3.0\\s+30.0\\s+\\$80.00"))));
}

TEST_F(ReportsTest, TheShippedItemReportsCoverTheCategoryCurrentWhenTheyRun) {
  const struct {
    const char* file;
    QStringList fasteners, hinges;
  } cases[] = {
      {"Stock.rtm", {"AB12", "CD34"}, {"HG01"}},
      // AB12 has no cost lines: once.
      {"Cost.rtm", {"AB12", "CD34", "CD34", "CD34", "CD34"}, {"HG01"}},
      // CD34's Qty equals its ReorderQty.
      {"Reorder.rtm", {"CD34"}, {"HG01"}},
  };
  for (const auto& report : cases) {
    SCOPED_TRACE(report.file);
    for (bool hinges : {false, true}) {
      // The category is made current before the report is prepared; First() is Fasteners and
      // Last() is Hinges. Each round has a new TfmReports, so nothing carries over from the round
      // before.
      if (hinges) module_->taStockCategories.Last();
      else module_->taStockCategories.First();
      TfmReports reports;
      reports.ppReport1.LoadFromFile(TemplatesFolder() + QLatin1Char('/') + QString::fromLatin1(report.file));
      ASSERT_TRUE(reports.ppReport1.Prepare());
      const TQkPages pages = reports.ppReport1.Layout();
      EXPECT_EQ(FirstColumn(BandRows(pages, TQkBandKind::Detail)), hinges ? report.hinges : report.fasteners);
      EXPECT_TRUE(BandRows(pages, TQkBandKind::Header).join('|').contains(hinges ? "Hinges" : "Fasteners"));
    }
    EXPECT_TRUE(OpenQueries().isEmpty()) << OpenQueries().join(' ').toStdString();
  }
}

// The markup is (sell - cost) / cost in percent, rounded down: 2 to 3 gives 50, and 3 to 2 gives
// -33.3 and so -34, not -33. A cost of zero or null gives 0, as there is nothing to divide by; a
// null sell price counts as zero and gives -100.
TEST_F(ReportsTest, TheMarkupIsTheWholePercentOfTheLinesSellPriceOverItsCost) {
  // AB12's lines, by date: cost and sell, and the markup.
  const struct {
    const char* cost;
    const char* sell;
    const char* markup;
  } lines[] = {
      {"2", "3", "50"},       {"3", "2", "-34"},   {"3", "3.99", "33"}, {"0", "5", "0"},
      {"NULL", "5", "0"},     {"4", "NULL", "-100"},
  };
  QStringList expected;
  int day = 1;
  for (const auto& line : lines) {
    // The day is padded to two digits for the date literal and rises with each line, so the
    // query's date order matches the order of expected. NULL goes into the statement as a bare
    // word.
    module_->QLXDatabase1.Execute(ToEngineText(
        QStringLiteral("INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost, UnitSell) "
                       "VALUES (1, DATE '2023-01-%1', 1, 1, %2, %3)")
            .arg(day++, 2, 10, QLatin1Char('0'))
            .arg(QString::fromLatin1(line.cost), QString::fromLatin1(line.sell))));
    expected << QString::fromLatin1(line.markup);
  }
  TfmReports reports;
  quillbase::TQLXQuery& costs = queries_->qyStock1;
  // qyStock1 was opened before these lines were inserted, so it is reopened to read them.
  costs.Close();
  costs.Open();
  QStringList markups;
  // ppVariable1Calc takes no argument: it works on the record the query stands on, so it is called
  // once for each step. CD34's lines are passed over.
  for (costs.First(); !costs.Eof(); costs.Next())
    if (costs.FieldByName("ProductCode").AsString() == "AB12") markups << reports.ppVariable1Calc();
  EXPECT_EQ(markups, expected);
}

TEST_F(ReportsTest, TheTourWritesTheChooserThePreviewAndTheCostSummaryPdf) {
  TfmOrrStock window;
  const QString folder = Path(QStringLiteral("tour"));
  ASSERT_TRUE(RunTour(window, folder));
  // The size of a file that does not exist is 0, so one check covers both a missing and an empty
  // file.
  for (const char* file : {"30-report-templates.png", "31-report-preview.png", "Cost Summary Report.pdf"})
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QString::fromLatin1(file))).size() > 0) << file;
}

// The setup helper writes the shipped templates into a new data folder, but
// never over a file of the user's.
class ReportTemplatesSetupTest : public StartupTest {};

TEST_F(ReportTemplatesSetupTest, TheSetupWritesTheShippedTemplatesAndKeepsAUsersOwn) {
  const QString folder = Path(QStringLiteral("Templates"));
  ASSERT_TRUE(QDir().mkpath(folder));
  {
    // Written before the set-up runs, in a block of its own so that the file is closed and its
    // bytes are on disk by then.
    QFile own(folder + QStringLiteral("/Cost.rtm"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("the user's own");
  }
  ASSERT_EQ(RunSetup(), 0);
  // All four names are there, but Cost.rtm is the user's: its content is compared next, since the
  // list alone would not show it overwritten.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
            (QStringList{"Cost Summary.rtm", "Cost.rtm", "Reorder.rtm", "Stock.rtm"}));
  QFile own(folder + QStringLiteral("/Cost.rtm"));
  ASSERT_TRUE(own.open(QIODevice::ReadOnly));
  EXPECT_EQ(own.readAll(), QByteArray("the user's own"));
  // The report's built-in layout is the shipped Cost Summary template.
  QFile summary(folder + QStringLiteral("/Cost Summary.rtm"));
  ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
  // Compared byte for byte, so a change to either one has to be made to both.
  EXPECT_EQ(summary.readAll(), BuiltInReportLayout());
}

}  // namespace
}  // namespace tarnley::testing
