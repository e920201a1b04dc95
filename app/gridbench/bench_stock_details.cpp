// Usage: bench_stock_details [lines] [runs]
// Sets up a demo database whose items have 1,000 cost lines each (by
// default), then times, offscreen: opening the Stock Details window on an
// item until its footer shows the totals, and posting a new cost line until
// the item's totals are written back. Beside each figure, the engine's share:
// the statements the step runs (the sums query, the line's post, the item's
// post), timed by their datasets' events.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kit/qkgrid.h"
#include "kit/qkservices.h"
#include "stock/dmdata.h"
#include "stock/dmdataqueries.h"
#include "stock/fmstockdetails.h"

namespace {

using namespace tarnley;

// Answers each box at once, Yes to a yes/no question and OK otherwise, so an unattended run cannot
// stall.
class QuietServices : public QtUiServices {
 public:
  BoxAnswer ShowBox(BoxKind, const QString&, BoxButtons buttons) override {
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
  }
  QString DataFolder() override { return folder; }
  QString folder;
};

// Nearest rank on a sorted copy: with 100 values, p 0.5 gives 0.5 * 99 + 0.5 = 50, the 51st
// smallest. Values must not be empty.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Times a dataset's work between two of its events into total.
void TimeBetween(quillbase::TQLXBaseDataSet& dataSet, quillbase::TQLXDataSetEvent before,
                 quillbase::TQLXDataSetEvent after, QElapsedTimer& clock, qint64& total) {
  // Each call has its own start time, so intervals of different datasets cannot overwrite each
  // other's. The shared pointer keeps it alive in both handlers after this function returns; clock
  // and total are held by reference and must outlive any event that still fires.
  auto started = std::make_shared<qint64>(0);
  dataSet.SetEvent(before, [&clock, started](quillbase::TQLXBaseDataSet&) { *started = clock.nsecsElapsed(); });
  dataSet.SetEvent(after, [&clock, &total, started](quillbase::TQLXBaseDataSet&) {
    total += clock.nsecsElapsed() - *started;
  });
}

// Expects totals and engine to run in parallel, one entry a run. The percentage divides the two
// sums, so it is the share of the whole measured time.
void Report(const char* what, const std::vector<double>& totals, const std::vector<double>& engine) {
  double sum = 0, inEngine = 0;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    sum += totals[i];
    inEngine += engine[i];
  }
  std::printf("%s, %zu runs\n", what, totals.size());
  std::printf("  p50 %.2f ms  p95 %.2f ms  max %.2f ms\n", Percentile(totals, 0.5), Percentile(totals, 0.95),
              Percentile(totals, 1.0));
  std::printf("  engine statements: p95 %.2f ms, %.0f%% of the time\n", Percentile(engine, 0.95),
              100.0 * inEngine / sum);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which chooses its platform as it is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int lines = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
  QTemporaryDir temp;
  QuietServices services;
  services.folder = temp.path() + QStringLiteral("/data");
  SetServices(&services);
  QProcess setup;
  // Twenty items are enough, because the runs stay on one item and it is the number of its cost
  // lines that matters.
  setup.start(QStringLiteral(QLX_SETUP_PATH),
              {QStringLiteral("--data-folder"), services.folder, QStringLiteral("--demo"), QStringLiteral("20"),
               QStringLiteral("--costs-per-item"), QString::number(lines)});
  if (!setup.waitForFinished(600000) || setup.exitCode() != 0) {
    std::fprintf(stderr, "setup failed: %s\n", setup.readAllStandardError().constData());
    return 1;
  }
  int code = 0;
  {
    TdmData module;
    SetDmData(&module);
    if (!module.DataModuleCreate()) return 1;
    // Built on the module and declared after it, so it is destroyed first.
    TdmDataQueries queries(&module);
    SetDmDataQueries(&queries);
    QElapsedTimer clock;
    clock.start();
    qint64 engineNs = 0;
    // All three datasets add to the same engineNs, which each run sets back to zero. Opening the
    // window is expected to use the sums query, posting a line the posts as well.
    TimeBetween(queries.qySumQty, quillbase::TQLXDataSetEvent::BeforeOpen, quillbase::TQLXDataSetEvent::AfterOpen,
                clock, engineNs);
    TimeBetween(module.taStockCosts, quillbase::TQLXDataSetEvent::BeforePost,
                quillbase::TQLXDataSetEvent::AfterPost, clock, engineNs);
    TimeBetween(module.taStock, quillbase::TQLXDataSetEvent::BeforePost, quillbase::TQLXDataSetEvent::AfterPost,
                clock, engineNs);
    // The footer is summed some time after the change that calls for it, so events are run until
    // nothing is pending. Without this the clock would stop before the totals exist.
    const auto settle = [](TfmStockDetails& window) {
      while (window.FooterPending()) QApplication::processEvents();
    };

    // Opening the window until the footer shows.
    std::vector<double> totals, engine;
    // Both measurements work on this first item, the dataset's current record.
    module.taStock.First();
    // A new window is built in every run, so construction is part of the figure, while closing
    // falls after the clock is read. Five runs come on top as a warm-up: 105 by default.
    for (int i = 0; i < runs + 5; ++i) {
      engineNs = 0;
      const qint64 start = clock.nsecsElapsed();
      TfmStockDetails window;
      window.show();
      QApplication::processEvents();
      settle(window);
      const double ms = static_cast<double>(clock.nsecsElapsed() - start) / 1e6;
      // Guards against timing a window that did no work. The run continues and the failure shows
      // in the exit code.
      if (window.wwDBGrid2->FooterText(QStringLiteral("Lots")).isEmpty() || window.wwDBGrid2->RowCount() < lines) {
        std::fprintf(stderr, "the window showed no totals or too few lines\n");
        code = 1;
      }
      if (i >= 5) {  // after a warm-up
        totals.push_back(ms);
        engine.push_back(static_cast<double>(engineNs) / 1e6);
      }
      window.close();
    }
    Report(qPrintable(QStringLiteral("Stock Details opened on an item of %1 cost lines until its footer shows")
                          .arg(lines)),
           totals, engine);

    // Posting a cost line until the item's totals are written back.
    totals.clear();
    // The vectors are reused for the second measurement, so the opening times must go first.
    engine.clear();
    {
      // One window stays open for all the posts, so its construction is left out of these times.
      TfmStockDetails window;
      window.show();
      QApplication::processEvents();
      settle(window);
      for (int i = 0; i < runs + 5; ++i) {
        // Read before the clock starts; the check below needs the total as it was before this
        // line.
        const double before = module.taStock.FieldByName("Lots").AsFloat();
        engineNs = 0;
        const qint64 start = clock.nsecsElapsed();
        // The new line goes to the item the window shows. Lines are not removed again, so the item
        // grows during the test: from 1,000 lines to 1,105 with the default 100 runs and the
        // warm-up.
        module.taStockCosts.Append();
        module.taStockCosts.FieldByName("Date").SetAsString("2024-03-07");
        module.taStockCosts.FieldByName("Lots").SetAsFloat(1);
        module.taStockCosts.Post();
        settle(window);
        const double ms = static_cast<double>(clock.nsecsElapsed() - start) / 1e6;
        // Each line adds exactly one lot, so a total of 40 must read 41 once the footer has
        // settled. This proves the write-back lies inside the measured time.
        if (module.taStock.FieldByName("Lots").AsFloat() != before + 1) {
          std::fprintf(stderr, "the item's Lots did not follow the new line\n");
          code = 1;
        }
        if (i >= 5) {
          totals.push_back(ms);
          engine.push_back(static_cast<double>(engineNs) / 1e6);
        }
      }
      window.close();
    }
    Report("A cost line posted until the item's totals are written back", totals, engine);
    // Both shared pointers are cleared while their objects still exist, in the reverse of the
    // order they were set.
    SetDmDataQueries(nullptr);
    SetDmData(nullptr);
  }
  SetServices(nullptr);
  return code;
}
