// Keeps a window's placement and a few named values between runs in an ini
// file, under a storage path (its section): "Panel2.Width" and the like.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace tarnley {

class TQkFormStorage {
 public:
  // storagePath names the section ("fmOrrStock\"; trailing backslashes
  // dropped).
  TQkFormStorage(QWidget& form, QString iniFile, const QString& storagePath);

  const QString& IniFile() const { return iniFile_; }
  void SetIniFile(const QString& path) { iniFile_ = path; }
  const QString& Section() const { return section_; }
  // A stored integer value: read back through set on Restore, written from
  // get on Save.
  void AddStoredValue(const QString& name, std::function<int()> get, std::function<void(int)> set);
  // Window placement and stored values; what the file lacks stays as it is.
  void Restore();
  // False when the file cannot be written.
  bool Save() const;

 private:
  struct Stored {
    QString name;
    std::function<int()> get;
    std::function<void(int)> set;
  };
  QWidget& form_;
  QString iniFile_;
  QString section_;
  std::vector<Stored> values_;
};

}  // namespace tarnley
