// "The newest backup", as the program's boxes and the setup helper's repair
// name it for a database they cannot open or mend: the backup whose own
// header says it was made last, whatever the store's file names and file
// times say, and never a file whose header cannot be read.
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <vector>

#include "newest_backup_fixture.h"

namespace tarnley::testing {
namespace {

// The fixture's five stores, each with a database that lacks a table: a
// copy of B1 made last, B2 given B3's file time, B1 given B3's file time,
// B3 cut to half, a backup made after B3 under a name with a backslash
// (which a restore refuses). The program's box and the repair name the same
// backup, with its own time: B3 but in the fourth, B2 there, which also
// says that B3 cannot be read; the last says that the newer file cannot be
// restored under its name. The restore they name gives it whole.
TEST_F(NewestBackupTest, IsTheOneWhoseHeaderSaysItWasMadeLastAndCanBeRead) {
  MakeBackups();
  ASSERT_EQ(backups_.size(), 3u);
  const MadeBackup& b1 = backups_[0];
  const MadeBackup& b2 = backups_[1];
  const MadeBackup& b3 = backups_[2];
  ASSERT_TRUE(b1.name.startsWith(QStringLiteral("TarnleyStock-Backup-"))) << b1.name.toStdString();
  ASSERT_TRUE(b3.name.startsWith(QStringLiteral("TarnleyStock-Backups-"))) << b3.name.toStdString();
  const QDateTime b3Written = QFileInfo(InStore(b3.name)).lastModified();
  const QString copy = b1.name.chopped(7) + QStringLiteral(" (copy).QLXBkp");
  QByteArray b3Bytes;
  {
    QFile file(InStore(b3.name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    b3Bytes = file.readAll();
  }
  const QString slashed = QStringLiteral("Made\\later.QLXBkp");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    const MadeBackup* expected;
    // What the box and the repair say of a newer file; empty: not checked.
    QString note;
  };
  const std::vector<Case> cases = {
      {"a copy of B1 made last",
       [&] {
         ASSERT_TRUE(QFile::copy(InStore(b1.name), InStore(copy)));
         SetWritten(copy, QDateTime::currentDateTime().addSecs(3600));
       },
       [&] { ASSERT_TRUE(QFile::remove(InStore(copy))); }, &b3, QString()},
      {"B2 given B3's file time", [&] { SetWritten(b2.name, b3Written); },
       [&] { SetWritten(b2.name, kBackupMorning.addDays(-9)); }, &b3, QString()},
      {"B1 given B3's file time", [&] { SetWritten(b1.name, b3Written); },
       [&] { SetWritten(b1.name, kBackupMorning.addDays(-10)); }, &b3, QString()},
      {"B3 cut to half",
       [&] {
         QFile file(InStore(b3.name));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         ASSERT_TRUE(file.resize(file.size() / 2));
       },
       [&] {
         QFile file(InStore(b3.name));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         ASSERT_EQ(file.write(b3Bytes), b3Bytes.size());
       },
       &b2, QStringLiteral("The newer file %1 in the backup store cannot be read as a backup.").arg(b3.name)},
      {"a backup made after B3 named with a backslash",
       [&] {
         RunSql({QStringLiteral("BACKUP DATABASE \"TarnleyStock\" AS \"Later\" TO STORE %1 INCLUDE CATALOG")
                     .arg(QuoteIdentifier(TdmData::BackupStoreName()))});
         ASSERT_TRUE(QFile::rename(InStore(QStringLiteral("Later.QLXBkp")), InStore(slashed)));
       },
       [&] { ASSERT_TRUE(QFile::remove(InStore(slashed))); }, &b3,
       QStringLiteral("The newer backup %1 in the backup store cannot be restored under its name.").arg(slashed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    RunSql({QStringLiteral("DROP TABLE \"SubstitutionItem\"")}, QStringLiteral("TarnleyStock"));

    const QString box = FailedStartBox();
    const Named inBox = NamedNewest(box);
    EXPECT_EQ(inBox.name, c.expected->name) << box.toStdString();
    EXPECT_TRUE(WrittenBetween(inBox.written, c.expected->from, c.expected->to)) << box.toStdString();
    const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
    EXPECT_EQ(repair.code, 1);
    const Named inRepair = NamedNewest(repair.err);
    EXPECT_EQ(inRepair.name, inBox.name) << repair.err.toStdString();
    EXPECT_EQ(inRepair.written, inBox.written) << repair.err.toStdString();
    const QString command = NamedCommand(box);
    EXPECT_EQ(NamedCommand(repair.err), command) << repair.err.toStdString();
    EXPECT_TRUE(box.contains(c.note)) << box.toStdString();
    EXPECT_TRUE(repair.err.contains(c.note)) << repair.err.toStdString();

    const QStringList words = ShellWords(command);
    ASSERT_GE(words.size(), 5) << box.toStdString();
    const HelperRun restore = RunHelper(words.mid(1));
    ASSERT_EQ(restore.code, 0) << command.toStdString() << "\n" << restore.err.toStdString();
    EXPECT_EQ(Holding(), c.expected->holds);
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Stock"), QStringLiteral("TarnleyStock")),
              QStringList{QStringLiteral("20")});
    services_.boxes.clear();
    {
      TdmData module;
      EXPECT_TRUE(module.DataModuleCreate()) << services_.Texts().join('|').toStdString();
    }
    c.undo();
  }
}

// A store after months of daily use: 200 more backups, older than B3,
// under the daily backup's own names. With a table dropped, the program's
// box and the repair end, name B3 as the newest, and its restore gives it.
TEST_F(NewestBackupTest, IsNamedFromAStoreOfMonthsOfDailyBackups) {
  MakeBackups();
  ASSERT_EQ(backups_.size(), 3u);
  const MadeBackup& b3 = backups_[2];
  for (int day = 1; day <= 200; ++day) {
    const QString name = DailyBackupName(QStringLiteral("TarnleyStock"), kBackupMorning.addDays(-day)) +
                         QStringLiteral(".QLXBkp");
    ASSERT_TRUE(QFile::copy(InStore(backups_[0].name), InStore(name))) << name.toStdString();
  }
  ASSERT_EQ(QDir(Store()).entryList(QDir::Files).size(), 203);
  RunSql({QStringLiteral("DROP TABLE \"SubstitutionItem\"")}, QStringLiteral("TarnleyStock"));

  const QString box = FailedStartBox();
  EXPECT_EQ(NamedNewest(box).name, b3.name) << box.toStdString();
  const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(repair.code, 1);
  EXPECT_EQ(NamedNewest(repair.err).name, b3.name) << repair.err.toStdString();
  const QString command = NamedCommand(box);
  EXPECT_EQ(NamedCommand(repair.err), command) << repair.err.toStdString();
  const HelperRun restore = RunHelper(ShellWords(command).mid(1));
  ASSERT_EQ(restore.code, 0) << command.toStdString() << "\n" << restore.err.toStdString();
  EXPECT_EQ(Holding(), b3.holds);
  EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Stock"), QStringLiteral("TarnleyStock")),
            QStringList{QStringLiteral("20")});
}

// A table's rows file deleted: the program's box names the helper's repair,
// the way it does for a damaged table. That command, run by bash as
// printed, ends naming the newest backup, B3, whose restore, run as
// printed, brings the table back with B3's rows, and the program opens.
// With no backup in the store, the repair ends saying there is none.
TEST_F(NewestBackupTest, TheBoxForAMissingTableFileNamesTheRepairWhichNamesTheWayBack) {
  MakeBackups();
  ASSERT_EQ(backups_.size(), 3u);
  const MadeBackup& b3 = backups_[2];
  const QString rows = Path(QStringLiteral("database/SubstitutionItem.QLXTbl"));
  for (const bool withBackups : {true, false}) {
    SCOPED_TRACE(withBackups ? "with backups" : "with none");
    if (!withBackups) {
      for (const MadeBackup& backup : backups_) ASSERT_TRUE(QFile::remove(InStore(backup.name)));
    }
    ASSERT_TRUE(QFile::remove(rows));
    const QString box = FailedStartBox();
    EXPECT_TRUE(box.contains(QStringLiteral("(The table file %1 is missing)\r\n\r\nClose every copy of the program, "
                                            "then repair the database with the setup helper:\r\n")
                                 .arg(rows)))
        << box.toStdString();
    const QString repair = NamedCommand(box);
    EXPECT_EQ(ShellWords(repair).mid(1),
              (QStringList{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")}));
    const HelperRun repaired = RunPrinted(repair, folder_.path());
    EXPECT_EQ(repaired.code, 1) << repaired.err.toStdString();
    EXPECT_TRUE(repaired.err.contains(QStringLiteral("the database TarnleyStock cannot be repaired.")))
        << repaired.err.toStdString();
    if (!withBackups) {
      EXPECT_TRUE(repaired.err.trimmed().endsWith(
          QStringLiteral("There is no backup of the database TarnleyStock to restore it from in the backup store's "
                         "folder %1")
              .arg(Store())))
          << repaired.err.toStdString();
      EXPECT_EQ(NamedCommand(repaired.err), QString()) << repaired.err.toStdString();
      continue;
    }
    EXPECT_TRUE(repaired.err.trimmed().endsWith(QStringLiteral("which puts back every table as the backup holds it")))
        << repaired.err.toStdString();
    const Named named = NamedNewest(repaired.err);
    EXPECT_EQ(named.name, b3.name) << repaired.err.toStdString();
    EXPECT_TRUE(WrittenBetween(named.written, b3.from, b3.to)) << repaired.err.toStdString();
    const QString restore = NamedCommand(repaired.err);
    const HelperRun restored = RunPrinted(restore, folder_.path());
    ASSERT_EQ(restored.code, 0) << restore.toStdString() << "\n" << restored.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(rows));
    EXPECT_EQ(Holding(), b3.holds);
    QString opened;
    EXPECT_TRUE(Start(opened)) << opened.toStdString();
  }
}

// A restore keeps each table's earlier files beside the new ones as ".Old"
// copies. A rows file removed after the restore is missing all the same:
// the program's box names it, and the repair does not call the table
// repaired (from a copy older than the restore, beside tables as the
// backup holds them) but names the restore of the newest backup.
TEST_F(NewestBackupTest, ARowsFileRemovedAfterARestoreIsMissingNotTakenBackFromItsCopy) {
  MakeBackups();
  ASSERT_EQ(backups_.size(), 3u);
  const MadeBackup& b3 = backups_[2];
  const QString costs = QStringLiteral("SELECT COUNT(*) FROM StockCosts");
  const QStringList before = Rows(costs, QStringLiteral("TarnleyStock"));
  RunSql({QStringLiteral("DELETE FROM StockCosts WHERE StockID <= 5")}, QStringLiteral("TarnleyStock"));
  ASSERT_NE(Rows(costs, QStringLiteral("TarnleyStock")), before);
  const HelperRun restored =
      RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), b3.name});
  ASSERT_EQ(restored.code, 0) << restored.err.toStdString();
  ASSERT_EQ(Rows(costs, QStringLiteral("TarnleyStock")), before);
  const QString rows = Path(QStringLiteral("database/StockCosts.QLXTbl"));
  ASSERT_TRUE(QFileInfo::exists(rows + QStringLiteral(".Old")));
  ASSERT_TRUE(QFile::remove(rows));

  const QString box = FailedStartBox();
  EXPECT_TRUE(box.contains(QStringLiteral("(The table file %1 is missing)").arg(rows))) << box.toStdString();
  const HelperRun repaired = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(repaired.code, 1) << repaired.err.toStdString();
  EXPECT_FALSE(repaired.out.contains(QStringLiteral("StockCosts: repaired"))) << repaired.out.toStdString();
  EXPECT_TRUE(repaired.err.contains(
      QStringLiteral("the table StockCosts cannot be repaired: the file %1 is missing").arg(rows)))
      << repaired.err.toStdString();
  EXPECT_EQ(NamedNewest(repaired.err).name, b3.name) << repaired.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(rows));
}

}  // namespace
}  // namespace tarnley::testing
