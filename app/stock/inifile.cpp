/*
 * Finds one ini value by reading the file anew on each call and scanning it line by line.
 */
#include "inifile.h"

#include <QFile>
#include <QStringList>

namespace tarnley {

QString ReadIniString(const QString& path, const QString& section, const QString& key) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  bool inSection = false;
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      // Each header sets the flag afresh, so a section that appears twice is searched in both
      // places and the first matching key wins.
      inSection = line.mid(1, line.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0 || line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
    QString value = line.mid(equals + 1).trimmed();
    // Quotes come off after trimming, so blanks inside them survive: Name = " a=b " gives " a=b ".
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
      value = value.mid(1, value.size() - 2);
    return value;
  }
  return QString();
}

}  // namespace tarnley
