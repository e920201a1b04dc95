// Usage: bench_category_switch [items] [switches]
// Sets up a demo database (default 5,000 items with ten cost lines each),
// opens the main window offscreen and picks category after category in the
// tree, timing each pick until the stock grid is filled and the costs and
// substitutes grids follow its first item. The engine's share is the time
// the three queries spend opening (prepare, execute, first rows).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kit/qkdbtree.h"
#include "kit/qkgrid.h"
#include "kit/qkservices.h"
#include "stock/dmdata.h"
#include "stock/fmorrstock.h"

namespace {

using namespace tarnley;

// Stands in for the user so the run never waits on a message box: a yes/no question is answered
// Yes, any other box OK. DataFolder hands out the temporary folder that main fills in.
class QuietServices : public QtUiServices {
 public:
  BoxAnswer ShowBox(BoxKind, const QString&, BoxButtons buttons) override {
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
  }
  QString DataFolder() override { return folder; }
  QString folder;
};

// Picks by nearest rank from a sorted copy, so the caller's order stays as it was. For 300 values
// and p 0.95, 0.95 * 299 + 0.5 = 284.55 is cut to index 284. Values must not be empty.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
  // platform already set in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int items = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int switches = argc > 2 ? std::atoi(argv[2]) : 300;
  // Declared before the services and the data module, so the folder is deleted only after both are
  // gone.
  QTemporaryDir temp;
  QuietServices services;
  services.folder = temp.path() + QStringLiteral("/data");
  SetServices(&services);

  QProcess setup;
  setup.start(QStringLiteral(QLX_SETUP_PATH), {QStringLiteral("--data-folder"), services.folder,
                                                QStringLiteral("--demo"), QString::number(items)});
  // The database must be complete before the data module opens it. The wait is at most ten
  // minutes, and a setup that cannot start fails here too.
  if (!setup.waitForFinished(600000) || setup.exitCode() != 0) {
    std::fprintf(stderr, "setup failed: %s\n", setup.readAllStandardError().constData());
    return 1;
  }
  int code = 0;
  {
    // The inner block destroys the module while the services are still registered.
    TdmData module;
    SetDmData(&module);
    if (!module.DataModuleCreate()) return 1;
    QElapsedTimer clock;
    clock.start();
    qint64 openedAt = 0;
    qint64 engineNs = 0;
    long opens = 0;
    // Each open adds the time between its two events to engineNs. One openedAt serves all three
    // queries, which holds as long as one open ends before the next begins.
    for (quillbase::TQLXQuery* query :
         {&module.qyStockByCategory, &module.qyCostsByStock, &module.qySubstitutionsByStock}) {
      query->SetEvent(quillbase::TQLXDataSetEvent::BeforeOpen,
                      [&](quillbase::TQLXBaseDataSet&) {
                        ++opens;
                        openedAt = clock.nsecsElapsed();
                      });
      query->SetEvent(quillbase::TQLXDataSetEvent::AfterOpen,
                      [&](quillbase::TQLXBaseDataSet&) { engineNs += clock.nsecsElapsed() - openedAt; });
    }
    {
      TfmOrrStock window;
      window.show();
      QApplication::processEvents();
      const int categories = window.fcDBTreeView1->topLevelItemCount();
      std::vector<double> totals, engine;
      long rows = 0;
      // The ten extra rounds are the warm-up; with the default 300 switches the loop runs 310
      // times.
      for (int i = 0; i < switches + 10; ++i) {
        engineNs = 0;
        const qint64 start = clock.nsecsElapsed();
        // Starting at i + 1 makes node 1 the first pick, and the remainder wraps round: with 4
        // categories the picks go 1, 2, 3, 0, 1.
        window.fcDBTreeView1->SelectNode((i + 1) % categories);
        const double ms = static_cast<double>(clock.nsecsElapsed() - start) / 1e6;
        // Checked after the clock is read, so it costs the figure nothing. An empty grid fails the
        // run through the exit code, but the timing goes on.
        if (window.wwDBGrid2->RowCount() == 0 || window.wwDBGrid1->RowCount() == 0) {
          std::fprintf(stderr, "a category showed no items or no cost lines\n");
          code = 1;
        }
        if (i < 10) {  // warm-up
          // Clearing here also drops the opens made while the window was being built, so the count
          // covers measured switches alone.
          opens = 0;
          continue;
        }
        totals.push_back(ms);
        engine.push_back(static_cast<double>(engineNs) / 1e6);
        rows += window.wwDBGrid2->RowCount();
      }
      double total = 0, inEngine = 0;
      for (std::size_t i = 0; i < totals.size(); ++i) {
        total += totals[i];
        inEngine += engine[i];
      }
      std::printf("category switch, %d items in %d categories (%ld items a category), %d switches\n",
                  items, categories, rows / static_cast<long>(totals.size()), switches);
      std::printf("  p50 %.2f ms  p95 %.2f ms  max %.2f ms\n", Percentile(totals, 0.5),
                  Percentile(totals, 0.95), Percentile(totals, 1.0));
      // The share is summed engine time over summed total time, so slow switches weigh more than
      // they would in a mean of ratios. 900 opens over 300 switches print as 3.0.
      std::printf("  queries opening (engine): p95 %.2f ms, %.0f%% of the time, %.1f opens a switch\n",
                  Percentile(engine, 0.95), 100.0 * inEngine / total,
                  static_cast<double>(opens) / static_cast<double>(totals.size()));
      window.close();
    }
    // The window's block has ended by now, so the shared pointer is cleared after its destruction
    // and before the module's.
    SetDmData(nullptr);
  }
  SetServices(nullptr);
  return code;
}
