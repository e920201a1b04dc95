// What the backup tests share: files with a set write time, and a default
// locale for the test's life.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QString>

namespace tarnley::testing {

// The backup tests' "now": Thursday 7 March 2024, 09:05.
inline const QDateTime kBackupMorning(QDate(2024, 3, 7), QTime(9, 5));

inline void WriteFile(const QString& path, const QDateTime& written) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("backup");
  ASSERT_TRUE(file.flush());
  ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
}

class LocaleScope {
 public:
  explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~LocaleScope() { QLocale::setDefault(saved_); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  QLocale saved_;
};

}  // namespace tarnley::testing
