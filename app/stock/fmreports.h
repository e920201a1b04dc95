// The report window: the report, the pipelines the templates name and the
// handlers they bind to. It is never shown itself; it lives for one report
// run, from loading the template to the preview's closing.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include "report/qkreport.h"

namespace tarnley {

class TfmReports : public QWidget {
  Q_OBJECT
 public:
  // Registers the pipelines and handlers on dmDataQueries() and dmData(),
  // and gives ppReport1 its built-in layout, the shipped Cost Summary
  // template.
  explicit TfmReports(QWidget* parent = nullptr);
  ~TfmReports() override;

  // The Cost Summary Report gets a report date and its parameter.
  static constexpr const char* kCostSummaryReport = "Cost Summary Report";

  // Before the search dialog is built: the Cost Summary Report, while it
  // has no search field, gets the mandatory date field "ReportDate" on
  // plStock5, proposing today.
  void ppReport1BeforeAutoSearchDialogCreate();
  // After the values are asked: closes the main pipeline's dataset (it
  // reopens with the new values); for the Cost Summary Report the date goes
  // into the query's :ReportDate and into ReportDate.
  void ppReport1GetAutoSearchValues();
  // "at " and the report date in the user's short date format.
  QString ppVariable2Calc() const;
  // The markup in whole percent of the cost report's current line:
  // Floor((UnitSell - UnitCost) / UnitCost * 100), a null price counting 0;
  // 0 when the cost is 0.
  QString ppVariable1Calc() const;

  TQkReport ppReport1;
  // The date the Cost Summary Report sums up to.
  QDateTime ReportDate;
};

// The layout the report has before a template is loaded: the shipped Cost
// Summary template, compiled in.
QByteArray BuiltInReportLayout();

// Runs the report of a template file: the report window loads it, asks the
// search values (cancel: no report), lays it out and shows the preview
// modally over parent; the window is freed when the preview closes. A
// template that cannot be loaded or a query that fails raises (the window
// is freed all the same).
void RunReport(QWidget* parent, const QString& templateFile);

}  // namespace tarnley
