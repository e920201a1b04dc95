// The program as a user starts it, unattended (TARNLEY_TOUR_FOLDER): boxes
// are written to stdout, a failed start-up exits non-zero without a window.
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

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

TEST_F(StartupTest, TheProgramExitsNonZeroAfterAFailedStartAndShowsItsWindowAfterAGoodOne) {
  const QString tour = Path(QStringLiteral("tour"));
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  ProgramRun failed = RunProgram(DataFolder(), tour);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, QStringLiteral("[box] Quillbase Error #409 The configuration path is empty\n"));
  EXPECT_TRUE(QDir(tour).isEmpty());

  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("20")}), 0);
  ProgramRun started = RunProgram(DataFolder(), tour);
  EXPECT_EQ(started.code, 0) << started.out.toStdString();
  EXPECT_FALSE(QDir(tour).entryList(QStringList{QStringLiteral("*.png")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace tarnley::testing
