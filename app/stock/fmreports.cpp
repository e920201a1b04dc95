/*
 * Produces one report per call of RunReport: a TfmReports object on the stack loads the template,
 * asks for the search values, lays the pages out and stays alive until the preview is gone. Its
 * constructor first registers the data sources and handlers under the names the templates use,
 * because ppReport1 finds them by name only. For the Cost Summary Report the chosen date travels
 * from the search field into the main query's parameter and into ReportDate, from which
 * ppVariable2Calc makes its text. The destructor closes the stock queries, so that the next run
 * starts from fresh data.
 */
#include "fmreports.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <cmath>
#include <string>

#include "dmdata.h"
#include "dmdataqueries.h"
#include "kit/qkformat.h"
#include "kit/qkservices.h"
#include "report/qkreportpreview.h"

namespace tarnley {

namespace {

constexpr char kBuiltInLayout[] = ":/templates/Cost Summary.rtm";

double ValueOrZero(const quillbase::TQLXField& field) { return field.IsNull() ? 0.0 : field.AsFloat(); }

}  // namespace

QByteArray BuiltInReportLayout() {
  QFile file(QString::fromLatin1(kBuiltInLayout));
  // The path is a Qt resource, so a failure here means the resource is not built into the program,
  // not that a user's template file is absent.
  if (!file.open(QIODevice::ReadOnly)) throw EQkReportError("The built-in report layout is missing");
  return file.readAll();
}

TfmReports::TfmReports(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fmReports"));
  setWindowTitle(QStringLiteral("Reports"));
  if (TdmDataQueries* queries = dmDataQueries()) {
    // The data sources are registered by address and belong to the data modules. Without a module
    // its names stay unregistered, and a lookup by name can then give null.
    ppReport1.RegisterPipeline(QStringLiteral("plStock1"), &queries->dsStock1);
    ppReport1.RegisterPipeline(QStringLiteral("plStock2"), &queries->dsStock2);
    ppReport1.RegisterPipeline(QStringLiteral("plStock3"), &queries->dsStock3);
    ppReport1.RegisterPipeline(QStringLiteral("plStock4"), &queries->dsStock4);
    ppReport1.RegisterPipeline(QStringLiteral("plStock5"), &queries->dsStock5);
  }
  // The options row stays open for the main window.
  if (TdmData* module = dmData()) ppReport1.RegisterPipeline(QStringLiteral("plOptions"), &module->dsOptions, false);
  ppReport1.RegisterEventHandler(QStringLiteral("ppReport1BeforeAutoSearchDialogCreate"),
                                 [this](TQkReport&) { ppReport1BeforeAutoSearchDialogCreate(); });
  ppReport1.RegisterEventHandler(QStringLiteral("ppReport1GetAutoSearchValues"),
                                 [this](TQkReport&) { ppReport1GetAutoSearchValues(); });
  ppReport1.RegisterVariableHandler(QStringLiteral("ppVariable2Calc"), [this](TQkReport&) { return ppVariable2Calc(); });
  ppReport1.RegisterVariableHandler(QStringLiteral("ppVariable1Calc"), [this](TQkReport&) { return ppVariable1Calc(); });
  ppReport1.LoadFromJson(BuiltInReportLayout(), QStringLiteral("Cost Summary.rtm"));
}

TfmReports::~TfmReports() {
  // A run that failed before its layout may have left a query open; the
  // next report must open it again with the then-current category.
  if (TdmDataQueries* queries = dmDataQueries()) {
    for (quillbase::TQLXQuery* query :
         {&queries->qyStock1, &queries->qyStock2, &queries->qyStock3, &queries->qyStock4, &queries->qyStock5}) {
      // Each query has its own try, so one that fails to close does not keep the others open. An
      // exception leaving a destructor would end the program.
      try {
        query->Close();
      } catch (...) {
        // A window that goes cannot report.
      }
    }
  }
}

void TfmReports::ppReport1BeforeAutoSearchDialogCreate() {
  // The second test keeps a template that brings its own search field from getting another one,
  // and makes a repeated call harmless.
  if (ppReport1.DocumentName() != QLatin1String(kCostSummaryReport) || !ppReport1.SearchFields().empty()) return;
  TQkSearchField field;
  field.pipeline = QStringLiteral("plStock5");
  field.field = QStringLiteral("ReportDate");
  field.alias = QStringLiteral("Report Date");
  field.dataType = TQkSearchDataType::Date;
  field.op = TQkSearchOperator::LessOrEqual;
  field.mandatory = true;
  field.expression = FormatShortDate(Services().Now().date());
  field.wildcard = QStringLiteral("%");
  ppReport1.AddSearchField(field);
}

void TfmReports::ppReport1GetAutoSearchValues() {
  quillbase::TQLXBaseDataSet* main = ppReport1.PipelineDataSet(ppReport1.Template().mainPipeline);
  // Closed for every report, before the Cost Summary test, because an open query would keep the
  // rows of its old values.
  if (main != nullptr) main->Close();
  if (ppReport1.DocumentName() != QLatin1String(kCostSummaryReport)) return;
  const TQkSearchField* field = ppReport1.FindSearchField(QStringLiteral("ReportDate"));
  if (field == nullptr) return;
  const QDate date = field->value.toDate();
  // Checked before the parameter is touched, so an empty or unreadable date stops the run instead
  // of reaching the query.
  if (!date.isValid()) throw EQkReportError("The report needs a report date");
  auto* query = dynamic_cast<quillbase::TQLXQuery*>(main);
  // This also catches a main pipeline that was not found, since a dynamic_cast of null gives null.
  if (query == nullptr)
    throw EQkReportError("The report's main pipeline " + ppReport1.Template().mainPipeline.toStdString() +
                         " has no report date parameter");
  quillbase::TQLXParam& param = query->ParamByName("ReportDate");
  param.DataType = quillbase::TQLXFieldType::ftDate;
  param.ParamType = quillbase::TQLXParamType::ptInput;
  // ISO text does not depend on the user's locale: 5 March 2024 is passed as 2024-03-05, whatever
  // the short date format shows.
  param.Value = date.toString(Qt::ISODate).toStdString();
  ReportDate = QDateTime(date, QTime(0, 0));
}

QString TfmReports::ppVariable2Calc() const { return QStringLiteral("at ") + FormatShortDate(ReportDate.date()); }

QString TfmReports::ppVariable1Calc() const {
  const quillbase::TQLXBaseDataSet* costs = ppReport1.PipelineDataSet(QStringLiteral("plStock1"));
  if (costs == nullptr || !costs->Active() || costs->IsEmpty()) return QStringLiteral("0");
  const double cost = ValueOrZero(costs->FieldByName("UnitCost"));
  const double sell = ValueOrZero(costs->FieldByName("UnitSell"));
  if (cost == 0) return QStringLiteral("0");
  // Floor rounds downwards, also below zero: cost 8 and sell 10 give 25, while cost 8 and sell 7
  // give -12.5 and so -13. The zero test above keeps the division defined.
  return QString::number(static_cast<long long>(std::floor((sell - cost) / cost * 100)));
}

void RunReport(QWidget* parent, const QString& templateFile) {
  TfmReports reports(parent);
  reports.ppReport1.LoadFromFile(templateFile);
  if (!reports.ppReport1.Prepare(parent)) return;
  // Modal like every other window of the program; the report window goes
  // when the preview closes (the preview deletes itself).
  QPointer<TQkPreview> preview = new TQkPreview(reports.ppReport1.Layout(), parent);
  // show() returns at once, so the local event loop below is what holds this function, and with it
  // the report, until the preview closes.
  preview->setWindowModality(Qt::ApplicationModal);
  preview->show();
  QEventLoop loop;
  // Both signals are needed: the preview may be closed by the user, or destroyed together with its
  // parent without being closed first.
  QObject::connect(preview, &QObject::destroyed, &loop, &QEventLoop::quit);
  QObject::connect(preview, &TQkPreview::Closed, &loop, &QEventLoop::quit);
  // A quit that comes before exec() has no effect, so the loop is entered only while the preview
  // still exists and is visible.
  if (preview != nullptr && preview->isVisible()) loop.exec();
}

}  // namespace tarnley
