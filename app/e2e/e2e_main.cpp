// The end-to-end suite's program. Every scenario runs in a process of its
// own: CTest starts one per scenario, and a run of several scenarios (this
// program started by hand) starts itself once per scenario and sums up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QProcess>
#include <QStringList>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr char kOneScenario[] = "TARNLEY_E2E_ONE_SCENARIO";

// The scenarios the arguments select, by full name, as this program lists
// them in a child of its own.
QStringList SelectedScenarios(const QStringList& arguments) {
  QProcess lister;
  lister.start(QCoreApplication::applicationFilePath(), arguments + QStringList{QStringLiteral("--gtest_list_tests")});
  if (!lister.waitForFinished(60000) || lister.exitCode() != 0) return {};
  const bool disabledToo = arguments.contains(QStringLiteral("--gtest_also_run_disabled_tests"));
  QStringList names;
  QString suite;
  for (const QString& line : QString::fromLocal8Bit(lister.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    const QString name = line.section(QLatin1Char('#'), 0, 0).trimmed();
    if (name.isEmpty()) continue;
    if (!line.startsWith(QLatin1Char(' '))) {
      suite = name;
    } else if (disabledToo || !(suite + name).contains(QStringLiteral("DISABLED_"))) {
      names << suite + name;
    }
  }
  return names;
}

// Runs each scenario in a child process, its output passed through; 0 when
// every one passed.
int RunEachInItsOwnProcess(const QStringList& arguments, const QStringList& scenarios) {
  QStringList kept;
  for (const QString& argument : arguments)
    if (!argument.startsWith(QStringLiteral("--gtest_filter"))) kept << argument;
  QStringList failed;
  for (const QString& scenario : scenarios) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kOneScenario), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), kept + QStringList{QStringLiteral("--gtest_filter=") + scenario});
    const bool finished = child.waitForFinished(-1);
    if (!finished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) failed << scenario;
  }
  std::printf("[==========] %lld scenarios, each in its own process: %lld passed\n",
              static_cast<long long>(scenarios.size()), static_cast<long long>(scenarios.size() - failed.size()));
  for (const QString& scenario : failed) std::printf("[  FAILED  ] %s\n", scenario.toLocal8Bit().constData());
  return failed.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless the caller chose a platform (xvfb-run for screenshots).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // One time zone for every run: what "today" and a file's day mean.
  qputenv("TZ", "Australia/Sydney");
  tzset();
  QApplication application(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::Australia));
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  ::testing::InitGoogleTest(&argc, argv);
  // A filter of one full name (as CTest runs each scenario) needs no list.
  const std::string filter = ::testing::GTEST_FLAG(filter);
  const bool oneNamed = filter.find_first_of("*?:-") == std::string::npos;
  if (qEnvironmentVariableIsEmpty(kOneScenario) && !::testing::GTEST_FLAG(list_tests) && !oneNamed) {
    const QStringList scenarios = SelectedScenarios(arguments);
    if (scenarios.size() > 1) return RunEachInItsOwnProcess(arguments, scenarios);
  }
  return RUN_ALL_TESTS();
}
