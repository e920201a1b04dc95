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

// The fixture's four stores, each with a database that lacks a table: a
// copy of B1 made last, B2 given B3's file time, B1 given B3's file time,
// B3 cut to half. The program's box and the repair name the same backup,
// with its own time: B3 in the first three, B2 in the last, which also
// says that B3 cannot be read. The restore they name gives it whole.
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
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    const MadeBackup* expected;
  };
  const std::vector<Case> cases = {
      {"a copy of B1 made last",
       [&] {
         ASSERT_TRUE(QFile::copy(InStore(b1.name), InStore(copy)));
         SetWritten(copy, QDateTime::currentDateTime().addSecs(3600));
       },
       [&] { ASSERT_TRUE(QFile::remove(InStore(copy))); }, &b3},
      {"B2 given B3's file time", [&] { SetWritten(b2.name, b3Written); },
       [&] { SetWritten(b2.name, kBackupMorning.addDays(-9)); }, &b3},
      {"B1 given B3's file time", [&] { SetWritten(b1.name, b3Written); },
       [&] { SetWritten(b1.name, kBackupMorning.addDays(-10)); }, &b3},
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
       &b2},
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
    if (c.expected == &b2) {
      const QString note =
          QStringLiteral("The newer file %1 in the backup store cannot be read as a backup.").arg(b3.name);
      EXPECT_TRUE(box.contains(note)) << box.toStdString();
      EXPECT_TRUE(repair.err.contains(note)) << repair.err.toStdString();
    }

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

}  // namespace
}  // namespace tarnley::testing
