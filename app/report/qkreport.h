// The program's report layer: a banded report read from a template, laid out
// into pages once, then painted with Qt onto a PDF writer or into a preview.
//
// The program registers what a template may name -- pipelines (a name over a
// data source), variable handlers and event handlers -- then loads a
// template, prepares the report (events and search values) and prints it:
//
//   TQkReport report;
//   report.RegisterPipeline("plStock5", &dsStock5);
//   report.RegisterVariableHandler("ppVariable2Calc", [&](TQkReport&) { return ...; });
//   report.RegisterEventHandler("ppReport1GetAutoSearchValues", [&](TQkReport& r) { ... });
//   report.LoadFromFile(path);                 // throws EQkReportError
//   if (report.Prepare(parent)) report.Preview(parent);   // or PrintToPdf(path)
//
// ---------------------------------------------------------------------------
// The template format (a JSON document, file extension ".rtm", UTF-8)
//
// Units are millimetres throughout. Every member listed is required unless
// marked optional; a member not listed here, a member of the wrong JSON type
// or a value outside its range refuses the template. Names of pipelines and
// handlers must be registered before the template is loaded. A template holds
// names only: no script, no SQL.
//
// {
//   "format": "tarnley-report-template",       // the tag
//   "version": 1,                              // the only known version
//   "documentName": "Cost Summary Report",
//   "page": {
//     "size": "A4",                 // "A4" (210 x 297), "Letter" (215.9 x 279.4) or "Custom"
//     "width": 210, "height": 297,  // portrait width and height; only with "Custom"
//     "orientation": "landscape",   // "portrait" or "landscape"
//     "margins": {"left": 6.35, "top": 6.35, "right": 6.35, "bottom": 6.35}
//   },
//   "mainPipeline": "plStock5",     // the pipeline the detail band walks
//   "events": {                     // optional; each member optional: a handler name
//     "beforeSearchDialog": "ppReport1BeforeAutoSearchDialogCreate",
//     "getSearchValues": "ppReport1GetAutoSearchValues"
//   },
//   "searchFields": [               // optional
//     {"pipeline": "plStock5", "field": "ReportDate", "alias": "Report Date",
//      "dataType": "date",          // "string", "integer", "float", "date", "dateTime"
//      "operator": "lessOrEqual",   // "equal", "notEqual", "less", "lessOrEqual",
//                                   // "greater", "greaterOrEqual", "like"
//      "mandatory": true, "expression": "31/3/2024", "wildcard": "%"}
//   ],
//   "bands": {                      // "title" optional, the other four required
//     "title":   {"height": 20, "items": [...]},   // once, at the top of page 1
//     "header":  {"height": 25, "items": [...]},   // top of every page
//     "detail":  {"height": 6,  "items": [...]},   // once per row of the main pipeline
//     "footer":  {"height": 10, "items": [...]},   // bottom of every page
//     "summary": {"height": 15, "items": [...]}    // once, after the last detail row
//   }
// }
//
// Band items; every item has "type", "left", "top", "width", "height" (from
// the band's top-left corner inside the margins). Text items (all but
// "line") take optional "font": {"family": "Arial", "size": 10 (points),
// "bold": false, "italic": false} (those are the defaults; each member
// optional) and optional "alignment": "left" (default), "center" or "right".
//   {"type": "label", "text": "Category", ...}
//   {"type": "field", "pipeline": "plStock5", "field": "Lots", "format": "#,##0.0", ...}
//       the field of the pipeline's current row; "format" optional: a number
//       format for numbers, a date-time pattern for dates and times (see
//       kit/qkformat.h); without it the field's own display text, and a date
//       in the short date format. NULL prints nothing.
//   {"type": "variable", "handler": "ppVariable2Calc", ...}
//       the text the variable handler returns, asked each time the band prints.
//   {"type": "system", "variable": "printDateTime", "format": "dddd dd mmmm yyyy hh:mm", ...}
//       "printDateTime" (format required; the clock of Services().Now(), read
//       once per layout), "pageNumber" ("1") or "pageNOfM" ("Page 1 of 3").
//   {"type": "line", "direction": "horizontal", "thickness": 0.3, ...}
//       "horizontal" along the item's top edge, "vertical" along its left
//       edge; thickness in mm (optional, default 0.25).
//   {"type": "sum", "field": "CostPrice", "format": "$#,##0.00", ...}
//       the sum of a numeric field of the main pipeline over the detail rows
//       printed so far (all of them in the summary); NULL counts 0. "format"
//       optional.
//
// Refused: a file over 1 MB, other than one JSON object, without the tag or
// with another version; over 500 items in a band, 64 search fields, strings
// over 1,024 characters; bands that cannot fit one page (title, header,
// detail and footer together; header, summary and footer together).
// ---------------------------------------------------------------------------
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "quillbase.h"

class QWidget;
class QPainter;
class QPagedPaintDevice;

namespace tarnley {

// The one error of the layer: a refused template ('Report template "<file>":
// <reason>.'), or a report that cannot run ('Report "<document>": <reason>.',
// e.g. a field its pipeline lacks). What a handler or a query raises passes
// through unchanged.
class EQkReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ----- The template, as read

enum class TQkBandKind { Title, Header, Detail, Footer, Summary };
enum class TQkItemKind { Label, Field, Variable, System, Line, Sum };
enum class TQkSystemVariable { PrintDateTime, PageNumber, PageNOfM };
enum class TQkAlignment { Left, Center, Right };
enum class TQkLineDirection { Horizontal, Vertical };
enum class TQkSearchDataType { String, Integer, Float, Date, DateTime };
enum class TQkSearchOperator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Like };

struct TQkFont {
  QString family = QStringLiteral("Arial");
  double size = 10;  // points
  bool bold = false;
  bool italic = false;
  friend bool operator==(const TQkFont&, const TQkFont&) = default;
};

struct TQkItem {
  TQkItemKind kind = TQkItemKind::Label;
  QRectF rect;  // mm, from the band's top-left corner
  TQkFont font;
  TQkAlignment alignment = TQkAlignment::Left;
  QString text;      // Label
  QString pipeline;  // Field
  QString field;     // Field, Sum
  QString format;    // Field, Sum, System (PrintDateTime)
  QString handler;   // Variable
  TQkSystemVariable variable = TQkSystemVariable::PageNumber;  // System
  TQkLineDirection direction = TQkLineDirection::Horizontal;   // Line
  double thickness = 0.25;                                     // Line, mm
  friend bool operator==(const TQkItem&, const TQkItem&) = default;
};

struct TQkBand {
  bool present = false;  // only the title may be absent
  double height = 0;     // mm
  std::vector<TQkItem> items;
  friend bool operator==(const TQkBand&, const TQkBand&) = default;
};

struct TQkPageSetup {
  QString size = QStringLiteral("A4");  // "A4", "Letter" or "Custom"
  double width = 210, height = 297;     // portrait, mm
  bool landscape = false;
  double marginLeft = 6.35, marginTop = 6.35, marginRight = 6.35, marginBottom = 6.35;
  // The paper as printed (landscape swaps width and height), mm.
  double PaperWidth() const { return landscape ? height : width; }
  double PaperHeight() const { return landscape ? width : height; }
  friend bool operator==(const TQkPageSetup&, const TQkPageSetup&) = default;
};

// A search field: what the report asks before it runs. value is the answer:
// a QDate (Date), QDateTime (DateTime), qlonglong (Integer), double (Float)
// or QString (String); invalid until asked.
struct TQkSearchField {
  QString pipeline, field, alias;
  TQkSearchDataType dataType = TQkSearchDataType::String;
  TQkSearchOperator op = TQkSearchOperator::Equal;
  bool mandatory = false;
  QString expression;  // the proposed answer, as text
  QString wildcard;
  QVariant value;
  // The alias, else the field name: the editor's caption.
  QString Caption() const { return alias.isEmpty() ? field : alias; }
  friend bool operator==(const TQkSearchField&, const TQkSearchField&) = default;
};

struct TQkTemplate {
  QString documentName;
  TQkPageSetup page;
  QString mainPipeline;
  QString beforeSearchDialog;  // event handler names; empty: none
  QString getSearchValues;
  std::vector<TQkSearchField> searchFields;
  TQkBand title, header, detail, footer, summary;
  friend bool operator==(const TQkTemplate&, const TQkTemplate&) = default;
};

// ----- The laid-out report

// One thing to draw, final: a text in its box, or a line (rect is the line's
// box: its top edge for a horizontal line, its left edge for a vertical one).
struct TQkDrawItem {
  TQkBandKind band = TQkBandKind::Detail;
  bool isLine = false;
  QRectF rect;  // mm, from the paper's top-left corner
  QString text;
  TQkFont font;
  TQkAlignment alignment = TQkAlignment::Left;
  TQkLineDirection direction = TQkLineDirection::Horizontal;
  double thickness = 0;  // mm
};

struct TQkPage {
  std::vector<TQkDrawItem> items;
};

struct TQkPages {
  QString documentName;
  TQkPageSetup page;
  std::vector<TQkPage> pages;
};

// Paints one laid-out page onto a painter whose device has the given
// resolution (dots per inch), the paper's top-left corner at the origin.
void PaintPage(QPainter& painter, const TQkPages& pages, int index, double dpi);
// Writes every page to a PDF file of the pages' size and orientation.
// Throws EQkReportError when the file cannot be written.
void WritePdf(const TQkPages& pages, const QString& path);
// Paints every page onto a paged device (a printer), its page layout set to
// the pages' size and orientation; false when the device cannot be painted.
bool PaintPages(const TQkPages& pages, QPagedPaintDevice& device);

// ----- The report

class TQkReport;
class TQkPreview;
// A variable's text, asked each time its band prints.
using TQkVariableHandler = std::function<QString(TQkReport& report)>;
// A report event (before the search dialog is built; when search values are got).
using TQkEventHandler = std::function<void(TQkReport& report)>;
// Asks the search values into the search fields' value; false: cancelled.
using TQkAskSearchValues = std::function<bool(TQkReport& report, QWidget* parent)>;

class TQkReport {
 public:
  TQkReport();
  ~TQkReport();
  TQkReport(const TQkReport&) = delete;
  TQkReport& operator=(const TQkReport&) = delete;

  // ----- What templates may name (register before loading)
  // closeWhenDone: the dataset is closed when the report is done (so the
  // next report opens its query again); false leaves open a dataset the
  // program keeps open for other uses (one the report had to open is closed).
  void RegisterPipeline(const QString& name, quillbase::TQLXDataSource* source, bool closeWhenDone = true);
  void RegisterVariableHandler(const QString& name, TQkVariableHandler handler);
  void RegisterEventHandler(const QString& name, TQkEventHandler handler);
  // The dataset behind a registered pipeline; nil for an unknown name.
  quillbase::TQLXBaseDataSet* PipelineDataSet(const QString& name) const;

  // ----- The template
  // Reads a template; a refusal throws EQkReportError naming the file and the
  // reason, and leaves the report's layout as it was.
  void LoadFromFile(const QString& path);
  void LoadFromJson(const QByteArray& bytes, const QString& sourceName);
  // The layout as a template document (reads back equal).
  QByteArray SaveToJson() const;
  const TQkTemplate& Template() const { return template_; }
  // The file last loaded; empty for a layout from JSON bytes.
  const QString& FileName() const { return fileName_; }
  const QString& DocumentName() const { return template_.documentName; }

  // ----- Search fields
  std::vector<TQkSearchField>& SearchFields() { return template_.searchFields; }
  TQkSearchField& AddSearchField(const TQkSearchField& field);
  // By field name (case-insensitive); nil when none.
  TQkSearchField* FindSearchField(const QString& field);
  // Replaces the dialog that asks the values (tests); empty restores it.
  void SetAskSearchValues(TQkAskSearchValues hook);

  // ----- Running
  // The before-dialog event, the asking (when there are search fields) and
  // the get-values event; false when the user cancelled (no report).
  bool Prepare(QWidget* parent = nullptr);
  // Walks the main pipeline once into pages; every pipeline's dataset is
  // closed when it ends (also on failure).
  TQkPages Layout();
  // Layout, then the pages to a PDF file.
  void PrintToPdf(const QString& path);
  // Layout, then a preview window (top-level, deleted when closed) shown and
  // returned; its first page is painted as soon as it shows.
  TQkPreview* Preview(QWidget* parent = nullptr);

 private:
  struct Pipeline;
  struct Registry;
  class LayoutRun;
  std::unique_ptr<Registry> registry_;
  TQkTemplate template_;
  QString fileName_;
  TQkAskSearchValues ask_;
};

}  // namespace tarnley
