// A small report over an in-memory table, for the report layer's tests.
#pragma once

#include <QByteArray>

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

}  // namespace tarnley::testing
