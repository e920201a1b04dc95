// Filling the Backups window's list from a folder of backup files (default
// 1,000, each with its own write time, plus a few files that are not
// backups): the window made once offscreen, then the list filled again and
// again. The listing's share is the folder read with each file's time, the
// rest is the sort and the list's rows.
// Usage: bench_backups_list [files] [fills]
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stock/fmbackups.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

bool WriteBackup(const QString& path, const QDateTime& written) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write("backup") != 6 || !file.flush()) return false;
  return file.setFileTime(written, QFileDevice::FileModificationTime);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int fills = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  QTemporaryDir folder;
  // Scattered times, a few shared, so the sort has real work to do.
  const QDateTime start(QDate(2020, 1, 1), QTime(3, 0));
  for (int i = 0; i < files; ++i) {
    const QDateTime written = start.addSecs(static_cast<qint64>((i * 7919) % files) * 3600 + (i % 3 == 0 ? 0 : i));
    if (!WriteBackup(folder.filePath(QStringLiteral("Stock-Backups-%1.QLXBkp").arg(i, 5, 10, QLatin1Char('0'))),
                     written)) {
      std::fprintf(stderr, "cannot write the backup files into %s\n", folder.path().toLocal8Bit().constData());
      return 1;
    }
  }
  for (const char* other : {"cut.QLXBkp.Tmp", "x.QLXUpd", ".hidden.QLXBkp"})
    WriteBackup(folder.filePath(QString::fromLatin1(other)), start);

  tarnley::TfmBackups window;
  window.show();
  QApplication::processEvents();
  std::vector<double> fill;
  std::vector<double> listing;
  for (int i = 0; i < fills; ++i) {
    const Clock::time_point t0 = Clock::now();
    window.FillBackupList(folder.path());
    QApplication::processEvents();
    fill.push_back(Milliseconds(Clock::now() - t0));
    const Clock::time_point t1 = Clock::now();
    std::size_t seen = 0;
    for (const QFileInfo& entry :
         QDir(folder.path()).entryInfoList({QStringLiteral("*.QLXBkp")}, QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort))
      seen += entry.lastModified().isValid() ? 1 : 0;
    listing.push_back(Milliseconds(Clock::now() - t1));
    if (seen != static_cast<std::size_t>(files) || window.ListView1->topLevelItemCount() != files) {
      std::fprintf(stderr, "listed %d rows and %zu files, expected %d\n", window.ListView1->topLevelItemCount(), seen,
                   files);
      return 1;
    }
  }
  std::printf("Backups list from %d files, %d fills (ms): p50 %.2f  p95 %.2f  max %.2f\n", files, fills,
              Percentile(fill, 0.5), Percentile(fill, 0.95), *std::max_element(fill.begin(), fill.end()));
  std::printf("  the folder read with each file's time: p50 %.2f  p95 %.2f (%.0f%% of p50)\n", Percentile(listing, 0.5),
              Percentile(listing, 0.95), 100.0 * Percentile(listing, 0.5) / Percentile(fill, 0.5));
  return 0;
}
