// The setup helper's login password: given by the environment or standard
// input, never on a command line that other accounts can read, for a set-up
// and a repair alike; refused when given two ways or empty; and the ini that
// holds it readable by its owner alone, whatever the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <optional>

#include "startup_fixture.h"
#include "stock/inifile.h"

namespace tarnley::testing {
namespace {

// How a run of the helper is given its password, besides its arguments.
struct PasswordGiven {
  std::optional<QString> variable;  // TARNLEY_LOGIN_PASSWORD, when set
  std::optional<QByteArray> input;  // standard input, when written (else closed empty)
};

// Runs the helper under umask 022, as a user's shell has it.
HelperRun RunHelperGiven(const QStringList& arguments, const PasswordGiven& given) {
  QProcess helper;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("TARNLEY_LOGIN_PASSWORD"));
  if (given.variable) environment.insert(QStringLiteral("TARNLEY_LOGIN_PASSWORD"), *given.variable);
  helper.setProcessEnvironment(environment);
  helper.setChildProcessModifier([] { ::umask(022); });
  helper.start(QStringLiteral(QLX_SETUP_PATH), arguments);
  if (given.input) helper.write(*given.input);
  helper.closeWriteChannel();
  helper.waitForFinished(120000);
  return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1,
          QString::fromLocal8Bit(helper.readAllStandardOutput()), QString::fromLocal8Bit(helper.readAllStandardError())};
}

// The permission bits of path.
unsigned ModeOf(const QString& path) {
  struct stat file {};
  if (::stat(QFile::encodeName(path).constData(), &file) != 0) return 0777777;
  return file.st_mode & 07777;
}

// Each way the password reaches the helper without its command line: a
// set-up, then a repair after the Administrator's password changed (with
// blanks at both ends, which only the line end's stripping keeps), the ini
// naming no password so that only the one given can log in. A wrong one
// given is the one used: the login is refused.
TEST_F(StartupTest, TheHelperTakesThePasswordFromTheEnvironmentOrStandardInput) {
  const QString password = QStringLiteral(" Kestrel Moor ");
  struct Case {
    const char* name;
    QStringList arguments;
    PasswordGiven setup;
    PasswordGiven repair;
    PasswordGiven wrong;
  };
  const QStringList stdinFlag = {QStringLiteral("--login-password-stdin")};
  const std::vector<Case> cases = {
      {"environment", {}, {QStringLiteral("WrenHollow"), {}}, {password, {}}, {QStringLiteral("WrenHollow"), {}}},
      {"standard input", stdinFlag, {{}, QByteArray("WrenHollow\n")}, {{}, (password + QStringLiteral("\r\n")).toUtf8()},
       {{}, QByteArray("WrenHollow")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameDataFolder(QString::fromLatin1(c.name));
    const QStringList base = QStringList{QStringLiteral("--data-folder"), DataFolder()} + c.arguments;
    const HelperRun setup = RunHelperGiven(base + QStringList{QStringLiteral("--demo"), QStringLiteral("3")}, c.setup);
    ASSERT_EQ(setup.code, 0) << setup.err.toStdString();
    EXPECT_FALSE(base.join(QLatin1Char(' ')).contains(QStringLiteral("WrenHollow")));
    // Written to the ini, which only its owner may read.
    EXPECT_EQ(ReadIniString(IniPath(), QStringLiteral("DB"), QStringLiteral("LoginPassword")), QStringLiteral("WrenHollow"));
    EXPECT_EQ(ModeOf(IniPath()), 0600u);

    RunSql({QStringLiteral("ALTER USER Administrator PASSWORD ' Kestrel Moor '")});
    WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock")});
    LeaveWriteInProgress(Path(QStringLiteral("database/Stock.QLXTbl")));
    const QStringList repair = base + QStringList{QStringLiteral("--repair")};
    const HelperRun wrong = RunHelperGiven(repair, c.wrong);
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("#501"))) << wrong.err.toStdString();
    const HelperRun repaired = RunHelperGiven(repair, c.repair);
    EXPECT_EQ(repaired.code, 0) << repaired.err.toStdString();
    EXPECT_TRUE(repaired.out.contains(QStringLiteral("Verified 10 tables of database TarnleyStock, repaired 1")))
        << repaired.out.toStdString();
    EXPECT_FALSE(repair.join(QLatin1Char(' ')).contains(QStringLiteral("Kestrel")));
  }
}

// Two ways at once, or an empty password, are refused before anything is
// made or read.
TEST_F(StartupTest, TheHelperRefusesAPasswordGivenTwoWaysOrEmpty) {
  const QStringList base = {QStringLiteral("--data-folder"), DataFolder()};
  const QStringList argument = {QStringLiteral("--login-password"), QStringLiteral("WrenHollow")};
  const QStringList stdinFlag = {QStringLiteral("--login-password-stdin")};
  struct Case {
    QStringList arguments;
    PasswordGiven given;
    const char* says;
  };
  const std::vector<Case> cases = {
      {argument, {QStringLiteral("WrenHollow"), {}},
       "the password is given 2 ways at once (--login-password, TARNLEY_LOGIN_PASSWORD): give it one way only"},
      {stdinFlag, {QStringLiteral("WrenHollow"), QByteArray("WrenHollow\n")},
       "the password is given 2 ways at once (--login-password-stdin, TARNLEY_LOGIN_PASSWORD)"},
      {argument + stdinFlag, {{}, QByteArray("WrenHollow\n")},
       "the password is given 2 ways at once (--login-password, --login-password-stdin)"},
      {{}, {QString(""), {}},
       "the environment variable TARNLEY_LOGIN_PASSWORD is set but empty: put the password in it, or unset it"},
      {stdinFlag, {{}, QByteArray("\r\nWrenHollow\n")},
       "--login-password-stdin read an empty password: give it on the first line of standard input"},
      {stdinFlag, {{}, {}}, "--login-password-stdin read an empty password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const HelperRun run = RunHelperGiven(base + c.arguments, c.given);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(DataFolder()));
  }
  const HelperRun help = RunHelper({QStringLiteral("--help")});
  EXPECT_TRUE(help.out.contains(QStringLiteral("Other\n                            accounts on the machine can read a "
                                               "command line (ps shows\n")))
      << help.out.toStdString();
  EXPECT_TRUE(help.out.contains(QStringLiteral("--login-password-stdin or TARNLEY_LOGIN_PASSWORD, which\n"
                                               "                            ps does not show")))
      << help.out.toStdString();
}

// The ini is made owner-only when it takes a password, under umask 022, and
// a rewrite narrows one that an earlier build left readable by all. The
// scratch file it is written into first is made anew, never reused: a
// reader who opened one a killed run left sees none of the new ini. An ini
// without a password stays readable by all, as the umask lets it.
TEST_F(StartupTest, AnIniHoldingAPasswordIsReadableByItsOwnerAlone) {
  const QStringList setup = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--login-password-stdin")};
  const PasswordGiven given{{}, QByteArray("WrenHollow\n")};
  QProcess stopped;
  // Stopped before its mark goes: the same command run again rewrites the
  // ini as it finishes.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TARNLEY_SETUP_TEST_SEAM_STOP_BEFORE_MARK_DELETED"), QStringLiteral("1"));
  stopped.setProcessEnvironment(environment);
  stopped.setChildProcessModifier([] { ::umask(022); });
  stopped.start(QStringLiteral(QLX_SETUP_PATH), setup);
  stopped.write("WrenHollow\n");
  stopped.closeWriteChannel();
  ASSERT_TRUE(stopped.waitForFinished(120000));
  ASSERT_EQ(ModeOf(IniPath()), 0600u);

  ASSERT_TRUE(QFile::setPermissions(IniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  const QString scratch = IniPath() + QStringLiteral(".setup-part");
  QFile left(scratch);
  ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  ASSERT_TRUE(left.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  left.close();
  QFile reader(scratch);
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

  const HelperRun finished = RunHelperGiven(setup, given);
  ASSERT_EQ(finished.code, 0) << finished.err.toStdString();
  EXPECT_EQ(ModeOf(IniPath()), 0600u);
  EXPECT_EQ(ReadIniString(IniPath(), QStringLiteral("DB"), QStringLiteral("LoginPassword")), QStringLiteral("WrenHollow"));
  EXPECT_EQ(reader.readAll(), QByteArray());
  EXPECT_FALSE(QFileInfo::exists(scratch));

  NameDataFolder(QStringLiteral("plain"));
  const HelperRun plain = RunHelperGiven({QStringLiteral("--data-folder"), DataFolder()}, {});
  ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
  EXPECT_EQ(ModeOf(IniPath()), 0644u);
}

}  // namespace
}  // namespace tarnley::testing
