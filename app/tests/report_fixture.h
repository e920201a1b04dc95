// A small report over an in-memory table, for the report layer's tests.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "app_fixture.h"
#include "backup_fixture.h"
#include "report/qkreport.h"

namespace tarnley::testing {

// Registers the names the sample template uses: the pipelines "plMain" and
// "plOptions", the variable handler "atDate" and the two event handlers
// (which do nothing; a test registers its own over them).
inline void RegisterSampleNames(TQkReport& report, quillbase::TQLXDataSource* main,
                                quillbase::TQLXDataSource* options) {
  report.RegisterPipeline(QStringLiteral("plMain"), main);
  report.RegisterPipeline(QStringLiteral("plOptions"), options);
  report.RegisterVariableHandler(QStringLiteral("atDate"), [](TQkReport&) { return QStringLiteral("at 31/3/2024"); });
  report.RegisterEventHandler(QStringLiteral("onBeforeSearch"), [](TQkReport&) {});
  report.RegisterEventHandler(QStringLiteral("onSearchValues"), [](TQkReport&) {});
}

// A complete template: a title, a header with the company of a second
// pipeline, a detail row per category, a footer with the print time and the
// page, and a summary with the sums.
inline QByteArray SampleTemplate() {
  return QByteArrayLiteral(R"({
  "format": "tarnley-report-template",
  "version": 1,
  "documentName": "Cost Summary Report",
  "page": {"size": "A4", "orientation": "landscape",
           "margins": {"left": 6.35, "top": 6.35, "right": 6.35, "bottom": 6.35}},
  "mainPipeline": "plMain",
  "events": {"beforeSearchDialog": "onBeforeSearch", "getSearchValues": "onSearchValues"},
  "searchFields": [],
  "bands": {
    "title": {"height": 12, "items": [
      {"type": "label", "text": "Cost Summary", "left": 0, "top": 0, "width": 120, "height": 10,
       "font": {"family": "Arial", "size": 16, "bold": true}}]},
    "header": {"height": 16, "items": [
      {"type": "field", "pipeline": "plOptions", "field": "Company", "left": 0, "top": 0, "width": 120, "height": 6,
       "font": {"size": 12, "bold": true}},
      {"type": "variable", "handler": "atDate", "left": 180, "top": 0, "width": 100, "height": 6, "alignment": "right"},
      {"type": "label", "text": "Category", "left": 0, "top": 8, "width": 60, "height": 6},
      {"type": "label", "text": "Lots", "left": 60, "top": 8, "width": 40, "height": 6, "alignment": "right"},
      {"type": "label", "text": "Quantity", "left": 100, "top": 8, "width": 40, "height": 6, "alignment": "right"},
      {"type": "label", "text": "Cost Price", "left": 140, "top": 8, "width": 50, "height": 6, "alignment": "right"},
      {"type": "line", "direction": "horizontal", "thickness": 0.3, "left": 0, "top": 15, "width": 284.3, "height": 1}]},
    "detail": {"height": 6, "items": [
      {"type": "field", "pipeline": "plMain", "field": "Name", "left": 0, "top": 0, "width": 60, "height": 6},
      {"type": "field", "pipeline": "plMain", "field": "Lots", "format": "#,##0.0", "left": 60, "top": 0, "width": 40, "height": 6, "alignment": "right"},
      {"type": "field", "pipeline": "plMain", "field": "Qty", "format": "#,##0.0", "left": 100, "top": 0, "width": 40, "height": 6, "alignment": "right"},
      {"type": "field", "pipeline": "plMain", "field": "CostPrice", "format": "$#,##0.00", "left": 140, "top": 0, "width": 50, "height": 6, "alignment": "right"}]},
    "footer": {"height": 10, "items": [
      {"type": "line", "direction": "horizontal", "left": 0, "top": 1, "width": 284.3, "height": 1},
      {"type": "system", "variable": "printDateTime", "format": "dddd dd mmmm yyyy hh:mm", "left": 0, "top": 3, "width": 120, "height": 6},
      {"type": "system", "variable": "pageNOfM", "left": 200, "top": 3, "width": 84.3, "height": 6, "alignment": "right"}]},
    "summary": {"height": 10, "items": [
      {"type": "line", "direction": "horizontal", "left": 60, "top": 1, "width": 130, "height": 1},
      {"type": "label", "text": "Totals", "left": 0, "top": 3, "width": 60, "height": 6, "font": {"bold": true}},
      {"type": "sum", "field": "Lots", "format": "#,##0.0", "left": 60, "top": 3, "width": 40, "height": 6, "alignment": "right"},
      {"type": "sum", "field": "Qty", "format": "#,##0.0", "left": 100, "top": 3, "width": 40, "height": 6, "alignment": "right"},
      {"type": "sum", "field": "CostPrice", "format": "$#,##0.00", "left": 140, "top": 3, "width": 50, "height": 6, "alignment": "right"}]}
  }
})");
}

// The texts of a band's items on a page, in their order.
inline QStringList BandTexts(const TQkPage& page, TQkBandKind band) {
  QStringList texts;
  for (const TQkDrawItem& item : page.items)
    if (item.band == band && !item.isLine) texts << item.text;
  return texts;
}

// The sample with one more item in a band (an item given as JSON text).
inline QByteArray WithItem(const QByteArray& layout, const char* band, const char* item) {
  QJsonObject root = QJsonDocument::fromJson(layout).object();
  QJsonObject bands = root[QStringLiteral("bands")].toObject();
  QJsonObject target = bands[QLatin1String(band)].toObject();
  QJsonArray items = target[QStringLiteral("items")].toArray();
  items.append(QJsonDocument::fromJson(item).object());
  target[QStringLiteral("items")] = items;
  bands[QLatin1String(band)] = target;
  root[QStringLiteral("bands")] = bands;
  return QJsonDocument(root).toJson();
}

// Categories "Cat001".. with Lots i * 1.25, Qty i * 10.5, CostPrice i * 100.125
// and a date Since 1 March 2024 + i days, walked through a query in name
// order; one options row with the company; the sample's names registered;
// English (Australia) and a fixed clock.
class ReportDataTest : public DatabaseTest {
 protected:
  ReportDataTest() : australian_(QLocale(QLocale::English, QLocale::Australia)) {
    services_.now = QDateTime(QDate(2024, 3, 31), QTime(14, 5, 9));
    Run("CREATE TABLE Costs (Name VARCHAR(16), Lots FLOAT, Qty FLOAT, CostPrice FLOAT, Since DATE)");
    Run("CREATE TABLE Options (Company VARCHAR(40))");
    Run("INSERT INTO Options VALUES ('Pelgrave Hardware')");
    query_.SetDatabaseName("dbKit");
    query_.SetSQLText("SELECT * FROM Costs ORDER BY Name");
    options_.SetDatabaseName("dbKit");
    options_.SetTableName("Options");
    RegisterSampleNames(report_, &mainSource_, &optionsSource_);
  }

  void AddRows(int count) {
    for (int i = 1; i <= count; ++i)
      Run(QStringLiteral("INSERT INTO Costs VALUES ('%1', %2, %3, %4, DATE '%5')")
              .arg(Name(i))
              .arg(i * 1.25)
              .arg(i * 10.5)
              .arg(i * 100.125, 0, 'f', 3)
              .arg(QDate(2024, 3, 1).addDays(i).toString(Qt::ISODate))
              .toStdString());
  }
  static QString Name(int i) { return QStringLiteral("Cat%1").arg(i, 3, 10, QLatin1Char('0')); }

  LocaleScope australian_;
  quillbase::TQLXQuery query_;
  quillbase::TQLXTable options_;
  quillbase::TQLXDataSource mainSource_{&query_};
  quillbase::TQLXDataSource optionsSource_{&options_};
  TQkReport report_;
};

}  // namespace tarnley::testing
