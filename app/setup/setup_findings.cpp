#include "setup_findings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

namespace tarnley {

namespace {

// A disk with less room than this is full for any write the engine makes
// (a log event, a page, a file's copy that failed for want of room).
constexpr qint64 kFullBelow = 1024 * 1024;

// The bytes every file of one database begins with (the engine's signature)
// are compared this far.
constexpr qint64 kHeadBytes = 16;

QByteArray HeadOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.read(kHeadBytes);
}

}  // namespace

RowsBefore CountRowsBefore(const std::vector<std::string>& messages, std::int64_t kept, const std::string& found) {
  constexpr std::string_view kHeaderCount = "(Invalid row count (";
  std::int64_t moved = 0;
  std::int64_t counted = 0;
  bool interrupted = found.find("A write operation did not complete") != std::string::npos;
  for (const std::string& line : messages) {
    if (line.rfind("The row ", 0) == 0 && line.find(" was kept in the ") != std::string::npos) ++moved;
    if (line.find("(Write interrupted)") != std::string::npos) interrupted = true;
    const std::size_t at = line.find(kHeaderCount);
    if (at == std::string::npos) continue;
    std::int64_t value = 0;
    const char* first = line.data() + at + kHeaderCount.size();
    const auto [end, error] = std::from_chars(first, line.data() + line.size(), value);
    if (error == std::errc() && end != first && *end == ')') counted = std::max(counted, value);
  }
  RowsBefore before;
  before.count = std::max(kept + moved, counted);
  before.mayCountAnUnfinishedSave = interrupted && counted > kept + moved;
  if (!before.mayCountAnUnfinishedSave) before.lost = before.count - kept - moved;
  return before;
}

LostValuesFound LostValues(const std::vector<std::string>& messages) {
  // "Verification error for the column C in the T table (Invalid BLOB block
  // number in the row R (B)) - Fixed": a reference the repair cleared.
  static const QRegularExpression lost(QStringLiteral(
      "^Verification error for the column (.+?) in the .+ \\(Invalid BLOB block number in the row .*\\) - Fixed$"));
  std::vector<std::pair<QString, int>> columns;
  int total = 0;
  for (const std::string& line : messages) {
    const QRegularExpressionMatch match = lost.match(QString::fromStdString(line));
    if (!match.hasMatch()) continue;
    const QString column = match.captured(1);
    auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& entry) { return entry.first == column; });
    if (it == columns.end()) columns.emplace_back(column, 1);
    else ++it->second;
    ++total;
  }
  if (total == 0) return LostValuesFound();
  QStringList parts;
  for (const auto& [column, count] : columns) parts << QStringLiteral("%1 in %2").arg(QString::number(count), column);
  return {total, QStringLiteral("%1 lost and emptied: %2")
                     .arg(total == 1 ? QStringLiteral("1 value") : QStringLiteral("%1 values").arg(total),
                          parts.join(QStringLiteral(", ")))
                     .toStdString()};
}

QString TableNamedIn(const QString& error) {
  static const QRegularExpression named(
      QStringLiteral("(?:for the table (.+?) \\(|The table (.+?) is corrupt \\()"));
  const QRegularExpressionMatch match = named.match(error);
  if (!match.hasMatch()) return QString();
  return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

bool UnreadableFileError(const QString& error, const QString& table) {
  if (TableNamedIn(error).compare(table, Qt::CaseInsensitive) != 0) return false;
  static const QRegularExpression unreadable(QStringLiteral(
      "\\((?:The table file .+ is missing|Error reading header from disk|The signature does not match[^)]*)\\)$"));
  return unreadable.match(error).hasMatch();
}

QString DamagedFileOf(const QString& error, const QStringList& files, const QStringList& others) {
  static const QRegularExpression missing(QStringLiteral("The table file (.+) is missing\\)$"));
  if (const QRegularExpressionMatch match = missing.match(error); match.hasMatch())
    return QStringLiteral("the file %1 is missing").arg(match.captured(1));
  // The beginning that most of the database's files share.
  std::map<QByteArray, int> heads;
  for (const QString& other : others) {
    const QByteArray head = HeadOf(other);
    if (head.size() == kHeadBytes) ++heads[head];
  }
  QByteArray common;
  int most = 0;
  for (const auto& [head, count] : heads)
    if (count > most) std::tie(common, most) = std::pair(head, count);
  const bool known = most >= 3 && most * 2 > static_cast<int>(others.size());
  QStringList found;
  for (const QString& file : files) {
    const QFileInfo info(file);
    if (!info.isFile()) continue;
    if (info.size() == 0) found << QStringLiteral("the file %1 is empty (0 bytes)").arg(file);
    else if (known && HeadOf(file) != common) found << QStringLiteral("the file %1 has a damaged header").arg(file);
  }
  if (found.size() == 1) return found.front();
  if (files.size() == 1) return QStringLiteral("the file %1 has a damaged header").arg(files.front());
  return QStringLiteral("one of the files %1 is damaged").arg(files.join(QStringLiteral(", ")));
}

QString DiskFullNote(const QString& error, const QString& configFolder, const QString& filesFolder) {
  static const QRegularExpression written(QStringLiteral("Error writing the file (.+?)\\)"));
  // The engine passes on the system's text for an error that names no file
  // (a file grown or its space reserved), in this process's language.
  const bool noSpace = error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)));
  QString folder;
  if (error.contains(QStringLiteral("There was an error updating the log"))) {
    folder = configFolder;
  } else if (const QRegularExpressionMatch match = written.match(error); match.hasMatch()) {
    folder = QFileInfo(match.captured(1)).absolutePath();
  } else if (noSpace) {
    folder = filesFolder;
  }
  if (folder.isEmpty()) return QString();
  // A folder that a set-up made and took away again as it stopped: the disk
  // is the one that holds the nearest folder left of its path.
  QString there = folder;
  while (!QFileInfo::exists(there) && QFileInfo(there).path() != there) there = QFileInfo(there).path();
  const QStorageInfo disk(there);
  // A write the system refused for want of room is the proof: a large one
  // can fail with more than kFullBelow left.
  if (!disk.isValid() || (!noSpace && disk.bytesAvailable() >= kFullBelow)) return QString();
  return QStringLiteral("the disk holding %1 is full (%2 bytes free)").arg(folder, QString::number(disk.bytesAvailable()));
}

}  // namespace tarnley
