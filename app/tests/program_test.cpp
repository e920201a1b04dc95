// The program as a user starts it, unattended (TARNLEY_TOUR_FOLDER): boxes
// are written to stdout, a failed start-up exits non-zero without a window.
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <vector>

#include "startup_fixture.h"

namespace tarnley::testing {
namespace {

struct ProgramRun {
  int code;
  QString out;
};

ProgramRun RunProgram(const QString& dataFolder, const QString& tourFolder) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("TARNLEY_DATA_FOLDER"), dataFolder);
  environment.insert(QStringLiteral("TARNLEY_TOUR_FOLDER"), tourFolder);
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(QLX_STOCK_PATH), QStringList());
  program.waitForFinished(120000);
  return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
          QString::fromLocal8Bit(program.readAllStandardOutput())};
}

// Started on a data folder the setup helper never made (no ini), the
// program names the ini it looked for and the helper that makes it, and
// leaves the folder as it found it.
TEST_F(StartupTest, TheProgramExitsNonZeroAfterAFailedStartAndShowsItsWindowAfterAGoodOne) {
  const QString tour = folder_.path() + QStringLiteral("/tour");
  ASSERT_TRUE(QDir().mkpath(DataFolder()));
  ProgramRun failed = RunProgram(DataFolder(), tour);
  EXPECT_EQ(failed.code, 1);
  // One box, naming the ini and the helper's command.
  EXPECT_EQ(failed.out.count(QStringLiteral("[box]")), 1) << failed.out.toStdString();
  EXPECT_TRUE(failed.out.startsWith(
      QStringLiteral("[box] The start-up file %1/Tarnley Stock Database.ini is missing: ").arg(DataFolder())))
      << failed.out.toStdString();
  EXPECT_TRUE(failed.out.contains(QStringLiteral(" / tarnley-setup --data-folder \"%1\" / ").arg(DataFolder())))
      << failed.out.toStdString();
  EXPECT_TRUE(FilesOf(DataFolder()).empty());
  EXPECT_TRUE(QDir(tour).isEmpty());

  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("20")}), 0);
  ProgramRun started = RunProgram(DataFolder(), tour);
  EXPECT_EQ(started.code, 0) << started.out.toStdString();
  EXPECT_FALSE(QDir(tour).entryList(QStringList{QStringLiteral("*.png")}, QDir::Files).isEmpty());
}

// Started on a data folder whose database folder or catalog is not where
// the configuration says (a drive not connected, a folder moved), the
// program names what is missing and stops: it makes no empty folder or
// catalog in their place, so the repair never finds an empty database.
TEST_F(StartupTest, TheProgramRefusesADatabaseWhoseFolderOrCatalogIsMissingAndCreatesNothing) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("3")}), 0);
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  const QString tour = folder_.path() + QStringLiteral("/tour");
  struct Case {
    QString moved;
    QString says;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("database"),
       QStringLiteral("[box] The folder %1 of the database TarnleyStock is missing (a drive not connected, or an "
                      "ini that names another configuration?). /  / The program creates no database and opened "
                      "nothing: connect the drive or correct the ini, then start it again.\n")
           .arg(Path(QStringLiteral("database")))},
      {QStringLiteral("database/QLXDatabase.QLXCat"),
       QStringLiteral("[box] The catalog %1 of the database TarnleyStock is missing. /  / The program creates no "
                      "database and opened nothing: connect the drive or correct the ini, then start it again.\n")
           .arg(Path(QStringLiteral("database/QLXDatabase.QLXCat")))},
  };
  const QString aside = folder_.path() + QStringLiteral("/aside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moved.toStdString());
    ASSERT_TRUE(QDir().rename(Path(c.moved), aside));
    const std::map<QString, QByteArray> before = FilesOf(DataFolder());
    const ProgramRun run = RunProgram(DataFolder(), tour);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, c.says);
    EXPECT_TRUE(FilesOf(DataFolder()) == before);
    EXPECT_FALSE(QFileInfo::exists(Path(c.moved)));
    ASSERT_TRUE(QDir().rename(aside, Path(c.moved)));
  }
  const ProgramRun started = RunProgram(DataFolder(), tour);
  EXPECT_EQ(started.code, 0) << started.out.toStdString();
}

}  // namespace
}  // namespace tarnley::testing
