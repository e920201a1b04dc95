// A small ini file kept in memory and written back whole: sections and keys
// in the order they were first written, values exactly as given (no list or
// escape rules), so stored grid layouts and form values read back unchanged.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace tarnley {

class TQkIniFile {
 public:
  // Reads path when it exists; an unreadable file starts empty.
  explicit TQkIniFile(QString path);

  const QString& Path() const { return path_; }
  QString ReadString(const QString& section, const QString& key, const QString& fallback = {}) const;
  void WriteString(const QString& section, const QString& key, const QString& value);
  int ReadInteger(const QString& section, const QString& key, int fallback) const;
  void WriteInteger(const QString& section, const QString& key, int value);
  // True words "TRUE", "YES", "Y"; false words "FALSE", "NO", "N" (any case);
  // anything else gives fallback. Writes "TRUE" or "FALSE".
  bool ReadBool(const QString& section, const QString& key, bool fallback) const;
  void WriteBool(const QString& section, const QString& key, bool value);
  bool HasKey(const QString& section, const QString& key) const;
  void EraseSection(const QString& section);
  // Writes the file (its folder must exist); false when it cannot.
  bool UpdateFile() const;

 private:
  struct Section {
    QString name;
    std::vector<std::pair<QString, QString>> values;
  };
  const Section* Find(const QString& section) const;
  QString path_;
  std::vector<Section> sections_;
};

}  // namespace tarnley
