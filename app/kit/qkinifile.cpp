/*
 * Holds an ini file in memory as sections of key and value pairs. The constructor reads it whole,
 * the read and write methods work on that copy, and nothing reaches the disk until UpdateFile.
 * Names match without case, and the first match wins. Order is kept, but comments and lines
 * without a section or '=' are not, so an update drops them.
 */
#include "qkinifile.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace tarnley {

namespace {
bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
}  // namespace

TQkIniFile::TQkIniFile(QString path) : path_(std::move(path)) {
  QFile file(path_);
  // A missing file leaves the object empty, and integer and boolean reads then give their
  // fallbacks.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  QTextStream in(&file);
  Section* current = nullptr;
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) continue;
    if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
      sections_.push_back({trimmed.mid(1, trimmed.size() - 2), {}});
      // push_back may move the sections in memory, so the pointer is taken anew after each one.
      current = &sections_.back();
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (current == nullptr || equals < 0) continue;
    // The first '=' splits the line and just the key is trimmed: "a = b=c" stores "a" with " b=c".
    current->values.emplace_back(line.left(equals).trimmed(), line.mid(equals + 1));
  }
}

const TQkIniFile::Section* TQkIniFile::Find(const QString& section) const {
  for (const Section& entry : sections_)
    if (SameName(entry.name, section)) return &entry;
  return nullptr;
}

bool TQkIniFile::HasKey(const QString& section, const QString& key) const {
  if (const Section* entry = Find(section))
    for (const auto& [name, value] : entry->values)
      if (SameName(name, key)) return true;
  return false;
}

QString TQkIniFile::ReadString(const QString& section, const QString& key,
                               const QString& fallback) const {
  if (const Section* entry = Find(section))
    for (const auto& [name, value] : entry->values)
      if (SameName(name, key)) return value;
  return fallback;
}

void TQkIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  Section* entry = const_cast<Section*>(Find(section));
  if (entry == nullptr) {
    sections_.push_back({section, {}});
    entry = &sections_.back();
  }
  for (auto& [name, stored] : entry->values)
    if (SameName(name, key)) {
      stored = value;
      return;
    }
  entry->values.emplace_back(key, value);
}

int TQkIniFile::ReadInteger(const QString& section, const QString& key, int fallback) const {
  bool ok = false;
  // Text that is no whole number, such as "12px", gives the fallback too.
  const int value = ReadString(section, key).trimmed().toInt(&ok);
  return ok ? value : fallback;
}

void TQkIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

bool TQkIniFile::ReadBool(const QString& section, const QString& key, bool fallback) const {
  // Case and outer spaces do not matter; a word other than the six below, "1" for instance, gives
  // the fallback.
  const QString word = ReadString(section, key).trimmed().toUpper();
  if (word == QLatin1String("TRUE") || word == QLatin1String("YES") || word == QLatin1String("Y"))
    return true;
  if (word == QLatin1String("FALSE") || word == QLatin1String("NO") || word == QLatin1String("N"))
    return false;
  return fallback;
}

void TQkIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void TQkIniFile::EraseSection(const QString& section) {
  std::erase_if(sections_, [&](const Section& entry) { return SameName(entry.name, section); });
}

bool TQkIniFile::UpdateFile() const {
  // QSaveFile writes to a temporary file that replaces the old one at commit, so a failed write
  // leaves the old file as it was. The stream is flushed before that, or text still in its buffer
  // would miss the commit.
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  QTextStream out(&file);
  bool first = true;
  for (const Section& entry : sections_) {
    if (!first) out << '\n';
    first = false;
    out << '[' << entry.name << "]\n";
    for (const auto& [name, value] : entry.values) out << name << '=' << value << '\n';
  }
  out.flush();
  return file.commit();
}

}  // namespace tarnley
