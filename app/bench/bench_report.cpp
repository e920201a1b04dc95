// A report of 1,000 detail rows (default; the first argument changes it)
// from a template file to a closed PDF file, with the layout and the
// painting timed apart, and the first page of the preview shown.
// Usage: bench_report [rows] [benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "report/qkreport.h"
#include "report/qkreportio.h"
#include "report/qkreportpreview.h"
#include "tests/scratch_database.h"
#include "quillbase.h"

namespace {

using tarnley::TQkItem;
using tarnley::TQkItemKind;

// main may replace this before it builds the Fixture. The Fixture takes its row count from here,
// so a later change would not reach the table.
int g_rows = 1000;

// The height is fixed at 6, so callers choose only the position and width. In the header, the
// second row of labels starts at 8 and so clears the title, which ends at 6.
TQkItem Text(TQkItemKind kind, double left, double top, double width, const QString& text = {}) {
  TQkItem item;
  item.kind = kind;
  item.rect = QRectF(left, top, width, 6);
  item.text = text;
  return item;
}

// The pipeline name must match the one Fixture::Report registers. Numbers line up on the right; a
// text column has to set its own alignment afterwards.
TQkItem FieldItem(TQkItemKind kind, double left, double top, const char* field, const char* format) {
  TQkItem item = Text(kind, left, top, 40);
  item.pipeline = QStringLiteral("plMain");
  item.field = QLatin1String(field);
  item.format = QLatin1String(format);
  item.alignment = tarnley::TQkAlignment::Right;
  return item;
}

// The cost summary's layout: header, a detail row of a name and three
// formatted numbers, footer with the print time and "page n of m", sums.
tarnley::TQkTemplate CostSummaryLayout() {
  tarnley::TQkTemplate t;
  t.documentName = QStringLiteral("Cost Summary Report");
  t.page.landscape = true;
  t.mainPipeline = QStringLiteral("plMain");
  t.header = {true, 16, {Text(TQkItemKind::Label, 0, 0, 120, QStringLiteral("Pelgrave Hardware")),
                         Text(TQkItemKind::Label, 0, 8, 60, QStringLiteral("Category")),
                         Text(TQkItemKind::Label, 60, 8, 40, QStringLiteral("Lots")),
                         Text(TQkItemKind::Label, 100, 8, 40, QStringLiteral("Quantity")),
                         Text(TQkItemKind::Label, 140, 8, 50, QStringLiteral("Cost Price"))}};
  TQkItem name = FieldItem(TQkItemKind::Field, 0, 0, "Name", "");
  name.alignment = tarnley::TQkAlignment::Left;
  // The number columns start at 60, 100 and 140 here, in the header and in the summary, so moving
  // one means moving it in all three.
  t.detail = {true, 6, {name, FieldItem(TQkItemKind::Field, 60, 0, "Lots", "#,##0.0"),
                        FieldItem(TQkItemKind::Field, 100, 0, "Qty", "#,##0.0"),
                        FieldItem(TQkItemKind::Field, 140, 0, "CostPrice", "$#,##0.00")}};
  TQkItem printed = Text(TQkItemKind::System, 0, 3, 120);
  printed.variable = tarnley::TQkSystemVariable::PrintDateTime;
  printed.format = QStringLiteral("dddd dd mmmm yyyy hh:mm");
  // Starts at 200, clear of the print time, which ends at 120, and ends at 280, within the 284 of
  // the line above.
  TQkItem page = Text(TQkItemKind::System, 200, 3, 80);
  page.variable = tarnley::TQkSystemVariable::PageNOfM;
  TQkItem line = Text(TQkItemKind::Line, 0, 1, 284);
  line.thickness = 0.3;
  t.footer = {true, 10, {line, printed, page}};
  t.summary = {true, 10, {Text(TQkItemKind::Label, 0, 3, 60, QStringLiteral("Totals")),
                          FieldItem(TQkItemKind::Sum, 60, 3, "Lots", "#,##0.0"),
                          FieldItem(TQkItemKind::Sum, 100, 3, "Qty", "#,##0.0"),
                          FieldItem(TQkItemKind::Sum, 140, 3, "CostPrice", "$#,##0.00")}};
  return t;
}

// A database of g_rows categories and the report's query over it; the
// template written to a file in the same folder.
class Fixture {
 public:
  // Everything costly that the benchmarks share is made here, before any timing starts.
  Fixture() : scratch_("Bench", "dbBench") {
    quillbase::TQLXDatabase& database = scratch_.Database();
    database.Execute("CREATE TABLE Costs (Name VARCHAR(16), Lots FLOAT, Qty FLOAT, CostPrice FLOAT)");
    // One transaction holds all the inserts, so the rows are committed once and not one by one.
    database.StartTransaction();
    // Starting from 100000 keeps the names equally long up to 899,999 rows, so ordering them as
    // text also orders them by number. Row 2 is Cat100002 with 2.5, 21 and 200.25.
    for (int i = 1; i <= g_rows; ++i)
      database.Execute("INSERT INTO Costs VALUES ('Cat" + std::to_string(100000 + i) + "', " +
                         std::to_string(i * 1.25) + ", " + std::to_string(i * 10.5) + ", " +
                         std::to_string(i * 100.125) + ")");
    database.Commit();
    query_ = std::make_unique<quillbase::TQLXQuery>();
    // The same name scratch_ was given for its database.
    query_->SetDatabaseName("dbBench");
    query_->SetSQLText("SELECT * FROM Costs ORDER BY Name");
    source_ = std::make_unique<quillbase::TQLXDataSource>(query_.get());

    QFile file(TemplatePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(tarnley::WriteTemplate(CostSummaryLayout())) <= 0) {
      std::fprintf(stderr, "cannot write the template into %s\n", scratch_.Folder().toLocal8Bit().constData());
      std::exit(1);
    }
  }
  // The source was made from a plain pointer to the query, so it goes first; scratch_, with the
  // database under both, goes last, as a member.
  ~Fixture() {
    source_.reset();
    query_.reset();
  }

  QString TemplatePath() const { return QDir(scratch_.Folder()).filePath(QStringLiteral("Cost Summary.rtm")); }
  QString PdfPath() const { return QDir(scratch_.Folder()).filePath(QStringLiteral("Cost Summary.pdf")); }
  // A report as the program makes one: pipelines registered, template loaded.
  std::unique_ptr<tarnley::TQkReport> Report() const {
    // The report gets a plain pointer to source_, so it must not outlive the fixture. Each call
    // reads the template file again, which counts as measured time when the call is inside a
    // benchmark's loop.
    auto report = std::make_unique<tarnley::TQkReport>();
    report->RegisterPipeline(QStringLiteral("plMain"), source_.get());
    report->LoadFromFile(TemplatePath());
    return report;
  }

 private:
  // Declared first, so that it is built before the query and source and destroyed after them.
  tarnley::testing::ScratchDatabase scratch_;
  std::unique_ptr<quillbase::TQLXQuery> query_;
  std::unique_ptr<quillbase::TQLXDataSource> source_;
};

// Benchmarks are plain functions that receive only their State, so they reach the fixture through
// this. It points to a local of main and is set before they run.
Fixture* g_fixture = nullptr;

void BM_ReportLayout(benchmark::State& state) {
  // Made outside the loop, so loading the template is not timed; the same report is laid out in
  // every iteration.
  auto report = g_fixture->Report();
  for (auto _ : state) benchmark::DoNotOptimize(report->Layout());
  state.counters["rows"] = g_rows;
}
BENCHMARK(BM_ReportLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportPaintPdf(benchmark::State& state) {
  // The report is a temporary that is gone after this line; the loop paints from the pages alone,
  // over the same PDF file each time.
  const tarnley::TQkPages pages = g_fixture->Report()->Layout();
  for (auto _ : state) tarnley::WritePdf(pages, g_fixture->PdfPath());
  state.counters["pages"] = static_cast<double>(pages.pages.size());
}
BENCHMARK(BM_ReportPaintPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the template file to the closed PDF file.
void BM_ReportTemplateToPdf(benchmark::State& state) {
  // The report is made and destroyed inside the loop, so both count along with the preparing and
  // printing.
  for (auto _ : state) {
    auto report = g_fixture->Report();
    if (!report->Prepare()) state.SkipWithError("cancelled");
    report->PrintToPdf(g_fixture->PdfPath());
  }
}
BENCHMARK(BM_ReportTemplateToPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the template file to the preview window shown with its first page.
void BM_ReportFirstPreviewPage(benchmark::State& state) {
  for (auto _ : state) {
    auto report = g_fixture->Report();
    tarnley::TQkPreview* preview = report->Preview();
    // Handles the events that showing the window has queued, while the clock still runs.
    QCoreApplication::processEvents();
    // Only the preview's removal is left out of the time. The report goes at the end of the
    // iteration, with the clock running again.
    state.PauseTiming();
    delete preview;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReportFirstPreviewPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // An argument that starts with a dash is left for the benchmark library.
  if (argc > 1 && argv[1][0] != '-') {
    // Text that is not a number reads as 0 and becomes 1 row.
    g_rows = std::max(1, std::atoi(argv[1]));
    // Takes the row count out of the arguments before the library parses them: "bench_report 5000
    // --flag" becomes "bench_report --flag", with argc down from 3 to 2.
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  benchmark::Initialize(&argc, argv);
  // Built after the row count is known, and after the application, so that it is destroyed before
  // it.
  Fixture fixture;
  g_fixture = &fixture;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
