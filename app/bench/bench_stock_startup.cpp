// Latencies a user of the stock program waits for, on a demo database of
// 5,000 items and 50,000 cost lines:
//  - process start to main window shown (a child process started again for
//    each run; today's backup already made, so none runs at creation);
//  - the daily backup, timed apart;
//  - a category switch: the stock grid's query reopened on the next category
//    and the costs grid's query on its first item (the data module alone, no
//    widgets: the engine's and components' share).
// Usage: bench_stock_startup [items]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "kit/qkservices.h"
#include "stock/dailybackup.h"
#include "stock/dmdata.h"
#include "stock/programmain.h"

namespace {

using Clock = std::chrono::steady_clock;

// Boxes counted, never shown; the clock is the machine's.
class QuietServices : public tarnley::QtUiServices {
 public:
  tarnley::BoxAnswer ShowBox(tarnley::BoxKind, const QString& text, tarnley::BoxButtons) override {
    std::fprintf(stderr, "[box] %s\n", text.toLocal8Bit().constData());
    return tarnley::BoxAnswer::Yes;
  }
};

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Summary {
  double min, median, p95, max;
};

Summary Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))]; };
  return {values.front(), at(0.5), at(0.95), values.back()};
}

void Print(const char* what, const Summary& s, std::size_t runs) {
  std::printf("%-44s runs %4zu  min %8.2f ms  median %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", what, runs, s.min,
              s.median, s.p95, s.max);
}

// The child: starts the program and prints the clock when the window shows.
int Child(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setApplicationName(QStringLiteral("TarnleyStockDB"));
  QuietServices services;
  tarnley::SetServices(&services);
  int code = 1;
  {
    tarnley::TStockProgram program;
    if (tarnley::StartStockProgram(program)) {
      QApplication::processEvents();
      std::printf("%lld\n", static_cast<long long>(Clock::now().time_since_epoch().count()));
      code = 0;
    }
  }
  tarnley::SetServices(nullptr);
  return code;
}

void MarkTodaysBackup(const QString& folder) {
  QFile file(folder + QStringLiteral("/marker.QLXBkp"));
  if (file.open(QIODevice::WriteOnly)) file.write("x");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && QByteArray(argv[1]) == "--child") return Child(argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int items = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  QTemporaryDir folder;
  const QString data = folder.filePath(QStringLiteral("data"));
  const QString backups = data + QStringLiteral("/backups");
  qputenv("TARNLEY_DATA_FOLDER", data.toLocal8Bit());
  {
    const Clock::time_point start = Clock::now();
    QProcess setup;
    setup.start(QStringLiteral(QLX_SETUP_PATH),
                {QStringLiteral("--data-folder"), data, QStringLiteral("--demo"), QString::number(items)});
    setup.waitForFinished(-1);
    if (setup.exitCode() != 0) {
      std::fprintf(stderr, "setup failed: %s\n", setup.readAllStandardError().constData());
      return 1;
    }
    std::printf("demo database: %d items, %d cost lines, set up in %.0f ms\n", items, items * 10,
                Milliseconds(Clock::now() - start));
  }

  // Process start to main window shown; the first run makes the temporary
  // folder and the backup store, which later runs find.
  MarkTodaysBackup(backups);
  std::vector<double> starts;
  for (int run = 0; run < 11; ++run) {
    QProcess child;
    const Clock::time_point before = Clock::now();
    child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--child")});
    child.waitForFinished(-1);
    const long long shown = QByteArray(child.readAllStandardOutput()).trimmed().toLongLong();
    if (child.exitCode() != 0 || shown == 0) {
      std::fprintf(stderr, "the program did not start: %s\n", child.readAllStandardError().constData());
      return 1;
    }
    if (run > 0) starts.push_back(Milliseconds(Clock::duration(shown) - before.time_since_epoch()));
  }
  Print("process start to main window shown", Summarise(starts), starts.size());

  QApplication application(argc, argv);
  QuietServices services;
  tarnley::SetServices(&services);
  {
    tarnley::TdmData module;
    if (!module.DataModuleCreate()) return 1;
    // The daily backup, each run into an empty store folder.
    std::vector<double> backupsMade;
    for (int run = 0; run < 5; ++run) {
      QDir(backups).removeRecursively();
      QDir().mkpath(backups);
      const Clock::time_point before = Clock::now();
      if (!tarnley::RunDailyBackup(module)) return 1;
      backupsMade.push_back(Milliseconds(Clock::now() - before));
    }
    Print("daily backup (catalog included)", Summarise(backupsMade), backupsMade.size());

    std::vector<double> switches;
    for (int run = 0; run < 200; ++run) {
      const Clock::time_point before = Clock::now();
      module.taStockCategories.Next();
      if (module.taStockCategories.Eof()) module.taStockCategories.First();
      if (!module.qyCostsByStock.Active() || module.qyStockByCategory.IsEmpty()) return 1;
      switches.push_back(Milliseconds(Clock::now() - before));
    }
    Print("category switch (stock and costs queries)", Summarise(switches), switches.size());
  }
  tarnley::SetServices(nullptr);
  return 0;
}
