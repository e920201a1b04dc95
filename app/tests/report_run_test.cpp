// Running a report: the events and the search values before it, the dialog
// that asks them, and the preview after it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "kit/qkformat.h"
#include "report/qkreportpreview.h"
#include "report/qkreportsearch.h"
#include "report_fixture.h"

namespace tarnley::testing {
namespace {

// The report of the date: the before-dialog event adds the date field to a
// "Cost Summary Report", the get-values event closes the main query, sets
// its parameter and keeps the date the header prints.
class ReportRunTest : public ReportDataTest {
 protected:
  ReportRunTest() {
    AddRows(20);  // Since 2 March .. 21 March 2024
    query_.SetSQLText("SELECT * FROM Costs WHERE Since <= :ReportDate ORDER BY Name");
    report_.RegisterEventHandler(QStringLiteral("onBeforeSearch"), [this](TQkReport& report) {
      calls_ << QStringLiteral("before");
      if (report.DocumentName() != QStringLiteral("Cost Summary Report") ||
          report.FindSearchField(QStringLiteral("ReportDate")))
        return;
      report.AddSearchField({QStringLiteral("plMain"), QStringLiteral("ReportDate"), QStringLiteral("Report Date"),
                             TQkSearchDataType::Date, TQkSearchOperator::LessOrEqual, true,
                             FormatShortDate(Services().Now().date()), QStringLiteral("%"), {}});
    });
    report_.RegisterEventHandler(QStringLiteral("onSearchValues"), [this](TQkReport& report) {
      calls_ << QStringLiteral("values");
      report.PipelineDataSet(report.Template().mainPipeline)->Close();
      const TQkSearchField* field = report.FindSearchField(QStringLiteral("ReportDate"));
      if (field == nullptr) return;
      reportDate_ = field->value.toDate();
      quillbase::TQLXParam& param = query_.ParamByName("ReportDate");
      param.DataType = quillbase::TQLXFieldType::ftDate;
      param.Value = reportDate_.toString(Qt::ISODate).toStdString();
    });
    report_.RegisterVariableHandler(QStringLiteral("atDate"), [this](TQkReport&) {
      return QStringLiteral("at ") + FormatShortDate(reportDate_);
    });
  }

  // Answers the date (or cancels with an invalid one), noting what was asked.
  void Answer(QDate date) {
    report_.SetAskSearchValues([this, date](TQkReport& report, QWidget*) {
      calls_ << QStringLiteral("ask");
      for (TQkSearchField& field : report.SearchFields()) {
        asked_ << field.Caption() + QStringLiteral(": ") + field.expression;
        if (date.isValid()) field.value = date;
      }
      return date.isValid();
    });
  }

  QStringList calls_, asked_;
  QDate reportDate_;
};

TEST_F(ReportRunTest, TheDateAskedSumsOnlyTheRowsUpToIt) {
  report_.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  Answer(QDate(2024, 3, 10));
  ASSERT_TRUE(report_.Prepare());
  EXPECT_EQ(calls_, (QStringList{QStringLiteral("before"), QStringLiteral("ask"), QStringLiteral("values")}));
  // Today proposed, in the short date format.
  EXPECT_EQ(asked_, QStringList{QStringLiteral("Report Date: 31/3/2024")});
  const TQkPages laid = report_.Layout();
  ASSERT_EQ(laid.pages.size(), 1u);
  EXPECT_EQ(BandTexts(laid.pages[0], TQkBandKind::Header)[1], QStringLiteral("at 10/3/2024"));
  // Rows 1 .. 9 (2 .. 10 March, the day itself included).
  EXPECT_EQ(BandTexts(laid.pages[0], TQkBandKind::Summary),
            (QStringList{QStringLiteral("Totals"), QStringLiteral("56.3"), QStringLiteral("472.5"),
                         QStringLiteral("$4,505.63")}));

  // A second run: the field is there already, a later date reopens the query.
  calls_.clear();
  Answer(QDate(2024, 3, 11));
  ASSERT_TRUE(report_.Prepare());
  EXPECT_EQ(report_.SearchFields().size(), 1u);
  EXPECT_EQ(BandTexts(report_.Layout().pages[0], TQkBandKind::Summary)[1], QStringLiteral("68.8"));
}

TEST_F(ReportRunTest, CancellingTheSearchRunsNoReport) {
  report_.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  Answer(QDate());
  EXPECT_FALSE(report_.Prepare());
  EXPECT_EQ(calls_, (QStringList{QStringLiteral("before"), QStringLiteral("ask")}));
}

TEST_F(ReportRunTest, AnotherDocumentGetsNoDateField) {
  QByteArray layout = SampleTemplate();
  report_.LoadFromJson(layout.replace("\"Cost Summary Report\"", "\"Stock Report\""), QStringLiteral("stock.rtm"));
  Answer(QDate(2024, 3, 10));
  query_.SetSQLText("SELECT * FROM Costs ORDER BY Name");
  ASSERT_TRUE(report_.Prepare());
  EXPECT_EQ(calls_, (QStringList{QStringLiteral("before"), QStringLiteral("values")}));
  EXPECT_TRUE(report_.SearchFields().empty());
  EXPECT_EQ(BandTexts(report_.Layout().pages.back(), TQkBandKind::Summary)[1], QStringLiteral("262.5"));
}

TEST_F(ReportRunTest, AMandatoryValueLeftEmptyFailsClearly) {
  report_.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  report_.SetAskSearchValues([](TQkReport&, QWidget*) { return true; });
  try {
    report_.Prepare();
    FAIL() << "prepared without the date";
  } catch (const EQkReportError& error) {
    EXPECT_STREQ(error.what(), "Report \"Cost Summary Report\": the search field \"Report Date\" needs a value.");
  }
}

// The dialog: a date editor in the short date format at the proposed date
// (else today), line editors for the others; OK checks what is mandatory.
TEST_F(ReportRunTest, TheSearchDialogAsksEachField) {
  services_.now = QDateTime(QDate(2024, 4, 2), QTime(9, 0));
  std::vector<TQkSearchField> fields{
      {QStringLiteral("plMain"), QStringLiteral("ReportDate"), QStringLiteral("Report Date"), TQkSearchDataType::Date,
       TQkSearchOperator::LessOrEqual, true, QStringLiteral("31/3/2024"), QStringLiteral("%"), {}},
      {QStringLiteral("plMain"), QStringLiteral("Since"), {}, TQkSearchDataType::Date, TQkSearchOperator::Greater,
       false, {}, {}, {}},
      {QStringLiteral("plMain"), QStringLiteral("Name"), {}, TQkSearchDataType::String, TQkSearchOperator::Like, true,
       {}, QStringLiteral("%"), {}},
      {QStringLiteral("plMain"), QStringLiteral("Lots"), {}, TQkSearchDataType::Float, TQkSearchOperator::Equal, false,
       QStringLiteral("2.5"), {}, {}},
  };
  TQkSearchDialog dialog(fields);
  auto* date = qobject_cast<QDateEdit*>(dialog.Editor(0));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->displayFormat(), QStringLiteral("d/M/yyyy"));
  EXPECT_EQ(date->date(), QDate(2024, 3, 31));
  EXPECT_EQ(date->text(), QStringLiteral("31/3/2024"));
  ASSERT_NE(qobject_cast<QDateEdit*>(dialog.Editor(1)), nullptr);
  EXPECT_EQ(qobject_cast<QDateEdit*>(dialog.Editor(1))->date(), QDate(2024, 4, 2));
  auto* name = qobject_cast<QLineEdit*>(dialog.Editor(2));
  ASSERT_NE(name, nullptr);

  EXPECT_FALSE(dialog.Collect(fields));
  EXPECT_EQ(services_.Texts(), QStringList{QStringLiteral("\"Name\" needs a value.")});
  EXPECT_FALSE(fields[0].value.isValid());
  name->setText(QStringLiteral("Cat0"));
  ASSERT_TRUE(dialog.Collect(fields));
  EXPECT_EQ(fields[0].value, QVariant(QDate(2024, 3, 31)));
  EXPECT_EQ(fields[1].value, QVariant(QDate(2024, 4, 2)));
  EXPECT_EQ(fields[2].value, QVariant(QStringLiteral("Cat0")));
  EXPECT_EQ(fields[3].value, QVariant(2.5));

  // Asked modally: Cancel gives no values, OK the editors' values.
  for (const bool ok : {false, true}) {
    QTimer::singleShot(0, [ok] {
      auto* modal = qobject_cast<TQkSearchDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(modal, nullptr);
      qobject_cast<QLineEdit*>(modal->Editor(2))->setText(QStringLiteral("Cat1"));
      if (ok) modal->accept();
      else modal->reject();
    });
    EXPECT_EQ(AskSearchValues(fields, nullptr), ok);
    EXPECT_EQ(fields[2].value, QVariant(ok ? QStringLiteral("Cat1") : QStringLiteral("Cat0")));
  }
}

QToolButton* Button(QWidget& window, const QString& text) {
  for (QToolButton* button : window.findChildren<QToolButton*>())
    if (button->text() == text) return button;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// The preview shows the first page as soon as it opens, pages through the
// rest, and is freed when it closes.
TEST_F(ReportRunTest, ThePreviewShowsAndPagesThroughTheReport) {
  Run("DELETE FROM Costs");
  AddRows(60);
  query_.SetSQLText("SELECT * FROM Costs ORDER BY Name");
  report_.LoadFromJson(SampleTemplate(), QStringLiteral("sample.rtm"));
  QPointer<TQkPreview> preview = report_.Preview();
  ASSERT_FALSE(preview.isNull());
  EXPECT_FALSE(query_.Active());
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->PageCount(), 3);
  EXPECT_EQ(preview->CurrentPage(), 0);
  const QImage page = preview->PageImage();
  EXPECT_EQ(page.size(), QSize(1123, 794));  // A4 landscape at 96 dpi
  EXPECT_NE(page.pixel(40, 40), page.pixel(0, 0));  // the title's first letter, on white
  Button(*preview, QStringLiteral("Next"))->click();
  EXPECT_EQ(preview->CurrentPage(), 1);
  Button(*preview, QStringLiteral("Last"))->click();
  EXPECT_EQ(preview->CurrentPage(), 2);
  EXPECT_FALSE(Button(*preview, QStringLiteral("Next"))->isEnabled());
  EXPECT_TRUE(Button(*preview, QStringLiteral("Prior"))->isEnabled());

  bool closed = false;
  QObject::connect(preview, &TQkPreview::Closed, [&closed] { closed = true; });
  Button(*preview, QStringLiteral("Close"))->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(preview.isNull());
}

}  // namespace
}  // namespace tarnley::testing
