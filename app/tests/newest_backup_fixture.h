// What the tests of the newest backup share: a demo database with three
// backups made by the program as a user makes them, each holding one row
// more than the one before, and the way a text names the newest backup.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <vector>

#include "backup_fixture.h"
#include "program_start_fixture.h"
#include "stock/dailybackup.h"
#include "stock/fmbackups.h"

namespace tarnley::testing {

// One backup of the fixture: its file, what it holds (the count the rounds
// count by) and the minutes within which it was made.
struct MadeBackup {
  QString name;
  QString holds;
  QDateTime from;
  QDateTime to;
};

// What the backups are made of: the set-up's demo options, the statement
// that saves a row between two backups (%1: a number of its own), and the
// count that tells the backups apart.
struct BackupRounds {
  QStringList demo;
  QString save;
  QString count;
};

// Twenty stock items; a stock category saved between backups.
inline BackupRounds CategoryRounds() {
  return {{QStringLiteral("--demo"), QStringLiteral("20"), QStringLiteral("--costs-per-item"), QStringLiteral("1")},
          QStringLiteral("INSERT INTO StockCategories VALUES (%1, 'Saved %1')"),
          QStringLiteral("SELECT COUNT(*) FROM StockCategories")};
}

class NewestBackupTest : public ProgramStartTest {
 public:
  QString Store() const { return Path(QStringLiteral("backups")); }
  QString InStore(const QString& name) const { return Store() + QLatin1Char('/') + name; }

  // The count of rounds_ in the database.
  QString Holding() {
    const QStringList rows = Rows(rounds_.count, QStringLiteral("TarnleyStock"));
    return rows.isEmpty() ? QString() : rows.front();
  }

  // The day's backup, then a row saved and a backup made in the Backups
  // window, twice, then one more row saved: B1, B2 and B3, each holding
  // one row more than the one before, and a database holding one more
  // than B3.
  void MakeBackups(const BackupRounds& rounds = CategoryRounds()) {
    rounds_ = rounds;
    ASSERT_EQ(RunSetup(rounds.demo), 0);
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate()) << services_.Texts().join('|').toStdString();
    SetDmData(&module);
    TfmBackups window;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) RunSql({rounds.save.arg(990 + i)}, QStringLiteral("TarnleyStock"));
      const QStringList before = QDir(Store()).entryList(QDir::Files);
      services_.now = kBackupMorning.addSecs(60 * i);
      MadeBackup made{QString(), Holding(), QDateTime::currentDateTime(), QDateTime()};
      if (i == 0)
        ASSERT_TRUE(RunDailyBackup(module));
      else
        window.bbBackupClick();
      made.to = QDateTime::currentDateTime();
      QStringList after = QDir(Store()).entryList(QDir::Files);
      for (const QString& name : before) after.removeAll(name);
      ASSERT_EQ(after.size(), 1) << services_.Texts().join('|').toStdString();
      made.name = after.front();
      // File times that say nothing of when each was made: only their
      // order is kept.
      SetWritten(made.name, kBackupMorning.addDays(i - 10));
      backups_.push_back(made);
    }
    SetDmData(nullptr);
    RunSql({rounds.save.arg(999)}, QStringLiteral("TarnleyStock"));
  }

  void SetWritten(const QString& name, const QDateTime& written) {
    QFile file(InStore(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
  }

  // The program's start: false, and its last box.
  QString FailedStartBox() {
    QString box;
    EXPECT_FALSE(Start(box));
    return box;
  }

  BackupRounds rounds_;
  std::vector<MadeBackup> backups_;
};

// The backup a text names as the newest, and the time it gives it.
struct Named {
  QString name;
  QString written;
};

inline Named NamedNewest(const QString& text) {
  static const QRegularExpression newest(
      QStringLiteral("newest backup(?: that can be (?:read|restored))?, (.+?) \\(written ([-0-9: ]+)\\)"));
  const QRegularExpressionMatch match = newest.match(text);
  return {match.captured(1), match.captured(2)};
}

}  // namespace tarnley::testing
