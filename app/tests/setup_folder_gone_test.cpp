// A run of the setup helper whose data folder goes away while it runs
// (deleted, or moved away) and a set-up made at the folder's name
// meanwhile: the run writes nothing under the name again, says that its
// folder went away instead of that it succeeded, and the set-up made at the
// name is left whole, its own demo alone.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "startup_fixture.h"
#include "stock/dmdata.h"
#include "stock/fmbackups.h"

namespace tarnley::testing {
namespace {

QStringList DemoOf(const QString& dataFolder, int items, int costs) {
  return {QStringLiteral("--data-folder"), dataFolder,          QStringLiteral("--demo"),
          QString::number(items),          QStringLiteral("--costs-per-item"), QString::number(costs)};
}

class SetupFolderGoneTest : public StartupTest {
 public:
  QString Elsewhere() const { return folder_.path() + QStringLiteral("/moved"); }
  QString Aside() const { return folder_.path() + QStringLiteral("/aside"); }
  QString Mark(const QString& dataFolder) const { return dataFolder + QStringLiteral("/database/TarnleySetup.Unfinished"); }

  QString Count(const QString& table) {
    const QStringList rows = Rows(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table), QStringLiteral("TarnleyStock"));
    return rows.isEmpty() ? QString() : rows.front();
  }

  // The data folder holds one demo whole, of items stock items with costs
  // cost lines each, made by a set-up that finished.
  void ExpectTheDemoAlone(int items, int costs) {
    EXPECT_EQ(Count(QStringLiteral("Stock")), QString::number(items));
    EXPECT_EQ(Count(QStringLiteral("StockCosts")), QString::number(items * costs));
    EXPECT_EQ(ItemsNamingNoStock(*this), QStringLiteral("0"));
    EXPECT_EQ(QDir(Path(QStringLiteral("database"))).entryList({QStringLiteral("*.QLXTbl")}, QDir::Files).size(), 10);
    EXPECT_FALSE(QFileInfo::exists(Mark(DataFolder())));
  }

  // Lets the held run go on and waits for its end.
  static HelperRun Continue(QProcess& held) {
    ::kill(static_cast<pid_t>(held.processId()), SIGCONT);
    held.waitForFinished(120000);
    return {held.exitStatus() == QProcess::NormalExit ? held.exitCode() : -1,
            QString::fromLocal8Bit(held.readAllStandardOutput()), QString::fromLocal8Bit(held.readAllStandardError())};
  }

  // What a run says of its data folder moved to Elsewhere().
  QString MovedSaid(const char* run) const {
    return QStringLiteral("tarnley-setup: the data folder %1 was moved away while %2 ran: it is now %3. Nothing was "
                          "written under the name %1 since")
        .arg(DataFolder(), QString::fromLatin1(run), QFileInfo(Elsewhere()).canonicalFilePath());
  }

  // What a run says of its data folder deleted.
  QString DeletedSaid(const char* run) const {
    return QStringLiteral("tarnley-setup: the data folder %1 was deleted while %2 ran: %2 did not finish, and nothing "
                          "of the folder is left. Nothing was written under the name %1 since")
        .arg(DataFolder(), QString::fromLatin1(run));
  }

  // Puts the folder moved away back under its name, the set-up made there
  // meanwhile moved aside, as the message tells.
  void PutBack() {
    ASSERT_TRUE(QDir().rename(DataFolder(), Aside()));
    ASSERT_TRUE(QDir().rename(Elsewhere(), DataFolder()));
  }
};

// A set-up held while it fills its demo, its data folder deleted, moved
// away, or (a link) pointed at another folder, and a set-up of another demo
// made at the name: the first stops with the one message that its folder
// went away, the name holds the second's demo alone, and a folder that was
// not deleted holds the first's work and mark, which the same command
// finishes once the name leads to it again, as the message tells.
TEST_F(SetupFolderGoneTest, ASetUpWhoseFolderWentAwayWritesNothingIntoTheOneMadeAtItsName) {
  const QString linked = folder_.path() + QStringLiteral("/linked");
  const auto relink = [this](const QString& target) {
    ASSERT_TRUE(QFile::remove(DataFolder()));
    ASSERT_TRUE(QFile::link(target, DataFolder()));
  };
  struct Case {
    const char* name;
    std::function<void()> goAway;
    // Where the first's work is left, and how the name leads there again;
    // none for a folder deleted.
    QString workedIn;
    std::function<void()> leadBack;
    QString said;
  };
  const std::vector<Case> cases = {
      {"deleted", [this] { ASSERT_TRUE(QDir(DataFolder()).removeRecursively()); }, QString(), nullptr,
       DeletedSaid("the set-up")},
      {"moved away", [this] { ASSERT_TRUE(QDir().rename(DataFolder(), Elsewhere())); }, Elsewhere(),
       [this] { PutBack(); }, QString()},
      {"a link pointed at another folder",
       [&] {
         ASSERT_TRUE(QDir().mkpath(Aside()));
         relink(Aside());
       },
       linked, [&] { relink(linked); },
       QStringLiteral("tarnley-setup: the data folder %1, a link, was pointed at another folder while the set-up "
                      "ran: the folder the set-up worked in is %2. Nothing was written in the folder %1 leads to now")
           .arg(DataFolder(), QFileInfo(folder_.path()).canonicalFilePath() + QStringLiteral("/linked"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (QFileInfo(DataFolder()).isSymLink()) {
      ASSERT_TRUE(QFile::remove(DataFolder()));
    }
    for (const QString& folder : {DataFolder(), Elsewhere(), Aside(), linked})
      ASSERT_TRUE(QDir(folder).removeRecursively());
    if (c.workedIn == linked) {
      ASSERT_TRUE(QDir().mkpath(linked));
      ASSERT_TRUE(QFile::link(linked, DataFolder()));
    }
    const QStringList first = DemoOf(DataFolder(), 40, 3);
    QProcess held;
    ASSERT_TRUE(StartHeldAt(held, "fill", first)) << held.readAllStandardError().toStdString();
    c.goAway();
    const HelperRun second = RunHelper(DemoOf(DataFolder(), 30, 2));
    ASSERT_EQ(second.code, 0) << second.err.toStdString();
    EXPECT_TRUE(second.out.startsWith(QStringLiteral("Created database TarnleyStock"))) << second.out.toStdString();

    const HelperRun stopped = Continue(held);
    EXPECT_EQ(stopped.code, 1);
    EXPECT_EQ(stopped.out, QString());
    const QString said = c.said.isEmpty() ? MovedSaid("the set-up") : c.said;
    EXPECT_TRUE(stopped.err.startsWith(said)) << stopped.err.toStdString();
    // One message, and no word of the engine's or of the set-up's own.
    EXPECT_EQ(stopped.err.count(QStringLiteral("tarnley-setup:")), 1) << stopped.err.toStdString();
    ExpectTheDemoAlone(30, 2);
    if (c.workedIn.isEmpty()) continue;

    EXPECT_TRUE(QFileInfo::exists(Mark(c.workedIn)));
    c.leadBack();
    const HelperRun finished = RunHelper(first);
    ASSERT_EQ(finished.code, 0) << finished.err.toStdString();
    EXPECT_TRUE(finished.out.contains(QStringLiteral("the database is kept and the set-up finished")))
        << finished.out.toStdString();
    ExpectTheDemoAlone(40, 3);
    TdmData program;
    EXPECT_TRUE(program.DataModuleCreate());
  }
}

// A restore held once the engine started it, and a repair held before its
// first table, each with its data folder moved away or deleted and a set-up
// made at the name: neither says it succeeded nor names anything of the new
// folder as its own; the new database is left whole; a folder moved away,
// put back, takes the same command to its end.
TEST_F(SetupFolderGoneTest, ARestoreOrARepairWhoseFolderWentAwayLeavesTheSetUpMadeAtItsNameWhole) {
  struct Case {
    const char* name;
    const char* step;
    QString option;
    const char* done;
  };
  const std::vector<Case> cases = {
      {"the restore", "restore", QStringLiteral("--restore"), "Restored database TarnleyStock"},
      {"the repair", "repair", QStringLiteral("--repair"), "Verified 10 tables of database TarnleyStock"},
  };
  // byLink: the run is given a link to the data folder, whose set-up
  // recorded the folder's own name in the ini and the configuration.
  struct Run {
    const Case& c;
    bool moved;
    bool byLink;
  };
  const QString link = folder_.path() + QStringLiteral("/link");
  for (const auto& [c, moved, byLink] : {Run{cases[0], true, false}, Run{cases[0], false, false},
                                         Run{cases[1], true, false}, Run{cases[1], false, false},
                                         Run{cases[0], true, true}, Run{cases[1], true, true}}) {
    SCOPED_TRACE(std::string(c.name) + (moved ? " moved away" : " deleted") + (byLink ? " by a link" : ""));
    QFile::remove(link);
    for (const QString& folder : {DataFolder(), Elsewhere(), Aside()}) ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_EQ(RunHelper(DemoOf(DataFolder(), 20, 1)).code, 0);
    {
      // The program's first start makes its backup store; its window the
      // backup.
      TdmData module;
      ASSERT_TRUE(module.DataModuleCreate());
      SetDmData(&module);
      TfmBackups window;
      window.bbBackupClick();
      SetDmData(nullptr);
    }
    const QStringList backups = QDir(Path(QStringLiteral("backups"))).entryList({QStringLiteral("*.QLXBkp")});
    ASSERT_EQ(backups.size(), 1);
    if (byLink) {
      ASSERT_TRUE(QFile::link(DataFolder(), link));
    }
    QStringList command = {QStringLiteral("--data-folder"), byLink ? link : DataFolder(), c.option};
    if (c.option == QStringLiteral("--restore")) command << backups.front();

    QProcess held;
    ASSERT_TRUE(StartHeldAt(held, c.step, command)) << held.readAllStandardError().toStdString();
    if (moved)
      ASSERT_TRUE(QDir().rename(DataFolder(), Elsewhere()));
    else
      ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
    ASSERT_EQ(RunHelper(DemoOf(DataFolder(), 30, 2)).code, 0);
    const HelperRun stopped = Continue(held);
    EXPECT_EQ(stopped.code, 1);
    const QString said = byLink ? QStringLiteral("tarnley-setup: the data folder %1, a link, was pointed at another "
                                                 "folder while %2 ran")
                                      .arg(link, QString::fromLatin1(c.name))
                                : moved ? MovedSaid(c.name)
                                        : DeletedSaid(c.name);
    EXPECT_TRUE(stopped.err.startsWith(said)) << stopped.err.toStdString();
    EXPECT_EQ(stopped.err.count(QStringLiteral("tarnley-setup:")), 1) << stopped.err.toStdString();
    EXPECT_FALSE(stopped.out.contains(QString::fromLatin1(c.done))) << stopped.out.toStdString();
    // What a repair reports is the folder's it held: 20 items, never 30,
    // and of the files at the name nothing at all.
    EXPECT_FALSE(stopped.out.contains(QStringLiteral("Stock: verified, 30 rows"))) << stopped.out.toStdString();
    EXPECT_FALSE(stopped.out.contains(DataFolder())) << stopped.out.toStdString();
    ExpectTheDemoAlone(30, 2);
    if (!moved) continue;

    PutBack();
    const HelperRun again = RunHelper(command);
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QString::fromLatin1(c.done))) << again.out.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Stock")), QStringLiteral("20"));
  }
}

}  // namespace
}  // namespace tarnley::testing
