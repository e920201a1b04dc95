// Folder names the database cannot hold as they are: the setup helper
// refuses them before it makes anything, and the program's first box says
// the same words instead of naming a set-up that would fail part way; names
// it can hold are set up whole, opened by the program and verified by the
// repair, each named in every message exactly as it is.
#include <QFile>
#include <QFileInfo>

#include "kit/shellcommand.h"
#include "kit/sqltext.h"
#include "kit/storedpath.h"
#include "program_start_fixture.h"
#include "setup/setup_unfinished.h"

namespace tarnley::testing {
namespace {

class HeldPathTest : public ProgramStartTest {};

TEST_F(HeldPathTest, ANameTheDatabaseCannotHoldIsRefusedBeforeAnythingIsMadeAndOneItCanHoldWorksWhole) {
  // The longest data folder the set-up takes: its database folder,
  // "<data>/database", fills the configuration's column.
  const qsizetype longest = kStoredPathMaximum - qsizetype(sizeof "/database" - 1);
  const qsizetype room = longest - (folder_.path().size() + 1);
  ASSERT_GT(room, 8);
  struct Case {
    const char* name;
    QString folder;    // the data folder's name in the test's folder
    QByteArray bytes;  // or its bytes as given, when they are not UTF-8
    QString says;      // what the refusal says after the folder's name; empty: it works
  };
  const std::vector<Case> cases = {
      {"Cyrillic", QString::fromUtf8("Дані магазину"), {},
       QString::fromUtf8(" holds letters the database cannot hold: Д, а, н, і, м, г, з, и, у.")},
      {"Japanese", QString::fromUtf8("データ"), {},
       QString::fromUtf8(" holds letters the database cannot hold: デ, ー, タ.")},
      {"a byte that is not UTF-8", {}, QByteArray("caf\xe9 shop"), QStringLiteral(" (--data-folder) holds a byte")},
      {"a line break", QStringLiteral("shop\nfront"), {}, QStringLiteral(" holds a line break:")},
      {"one character over the limit", QString(room + 1, QLatin1Char('x')), {},
       QStringLiteral(" has %1 characters, too many").arg(longest + 1)},
      {"at the limit", QString(room, QLatin1Char('x')), {}, {}},
      {"placeholders", QStringLiteral("shop %1 %2 x"), {}, {}},
      {"a tab and letters of the code page", QString::fromUtf8("caf\u00e9\t\u20ac"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameDataFolder(c.bytes.isEmpty() ? c.folder : QFile::decodeName(c.bytes));
    const std::map<QString, QByteArray> before = FilesOf(folder_.path());
    // Run as a user types it: bytes that are not UTF-8 only a shell's
    // $'...' passes.
    const QString given = c.bytes.isEmpty() ? ShellWord(DataFolder(), ShellQuote::Always)
                                            : ShownBytes(QFile::encodeName(folder_.path()) + '/' + c.bytes);
    const HelperRun run = RunPrinted(QStringLiteral("tarnley-setup --data-folder ") + given, folder_.path());
    const QString named = c.bytes.isEmpty() ? ShownName(DataFolder()) : given;
    if (!c.says.isEmpty()) {
      EXPECT_EQ(run.code, 2);
      EXPECT_TRUE(run.err.contains(named + c.says)) << run.err.toStdString();
      EXPECT_TRUE(FilesOf(folder_.path()) == before);
      if (c.bytes.isEmpty()) {
        // The program on that folder says the same, and names no command.
        QString box;
        EXPECT_FALSE(Start(box));
        EXPECT_TRUE(box.contains(named + c.says)) << box.toStdString();
        EXPECT_EQ(NamedCommand(box), QString()) << box.toStdString();
        EXPECT_TRUE(FilesOf(folder_.path()) == before);
      }
      continue;
    }
    ASSERT_EQ(run.code, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Created database TarnleyStock in %1/database (configuration %1/config, 0 demo "
                                      "items); start-up ini %1/Tarnley Stock Database.ini\n")
                           .arg(DataFolder()));
    QString box;
    EXPECT_TRUE(Start(box)) << box.toStdString();
    const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
    EXPECT_EQ(repair.code, 0) << repair.err.toStdString();
    EXPECT_TRUE(repair.out.contains(QStringLiteral("Verified 10 tables of database TarnleyStock, repaired 0")))
        << repair.out.toStdString();
    ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
  }
}

// The other folders the helper takes are held to the same rules, each named
// by its option; a configuration folder the start-up ini names that the
// engine cannot reach by its name stops the program with the same words.
TEST_F(HeldPathTest, EveryFolderTheSetUpRecordsIsCheckedAndTheProgramSaysSoOfTheIni) {
  const QString cyrillic = QString::fromUtf8("Склад");
  struct Case {
    QStringList arguments;
    QString says;
  };
  const QString tooLong = folder_.path() + QLatin1Char('/') + QString(kStoredPathMaximum, QLatin1Char('b'));
  const std::vector<Case> cases = {
      {{QStringLiteral("--config"), cyrillic},
       QStringLiteral("the configuration folder %1/%2 holds letters").arg(DataFolder(), cyrillic)},
      {{QStringLiteral("--database-path"), QStringLiteral("/tmp/a\nb")},
       QStringLiteral("the database folder $'/tmp/a\\nb' holds a line break")},
      {{QStringLiteral("--backup-folder"), tooLong},
       QStringLiteral("the backup folder %1 has %2 characters, and the configuration records a folder's path of at "
                      "most 255 characters. Give --backup-folder a folder whose path has at most 255 characters")
           .arg(tooLong, QString::number(tooLong.size()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says.toStdString());
    const std::map<QString, QByteArray> before = FilesOf(folder_.path());
    const HelperRun run = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + c.arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    EXPECT_TRUE(FilesOf(folder_.path()) == before);
  }

  ASSERT_TRUE(QDir().mkpath(DataFolder()));
  WriteIni({QStringLiteral("ConfigLocation=") + cyrillic, QStringLiteral("Database=TarnleyStock")});
  QString box;
  EXPECT_FALSE(Start(box));
  EXPECT_TRUE(box.startsWith(QStringLiteral("The start-up file %1 names a folder the engine cannot reach by its "
                                            "name: the configuration folder %2/%3 holds letters the database cannot "
                                            "hold: ")
                                 .arg(IniPath(), DataFolder(), cyrillic)))
      << box.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Path(cyrillic)));

  // A set-up an earlier helper cut short in a data folder too long: its
  // finishing command would be refused too, so the box gives the reason,
  // not the command, and the helper leaves what is there as it is.
  NameDataFolder(QString(kStoredPathMaximum - folder_.path().size() - 9, QLatin1Char('x')));
  QString error;
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("database"))));
  ASSERT_TRUE(WriteUnfinishedSetup(Path(QStringLiteral("database")),
                                   {QStringLiteral("TarnleyStock"), Path(QStringLiteral("config")), DataFolder(), {},
                                    false},
                                   error));
  const std::map<QString, QByteArray> left = FilesOf(folder_.path());
  EXPECT_FALSE(Start(box));
  EXPECT_TRUE(box.contains(QStringLiteral("The setup helper cannot make the database in this data folder: the data "
                                          "folder %1 has %2 characters, too many")
                               .arg(DataFolder(), QString::number(DataFolder().size()))))
      << box.toStdString();
  EXPECT_EQ(NamedCommand(box), QString()) << box.toStdString();
  EXPECT_EQ(RunHelper({QStringLiteral("--data-folder"), DataFolder()}).code, 2);
  EXPECT_TRUE(FilesOf(folder_.path()) == left);
}

TEST(HeldPath, NamesShowAsTheyAreUnlessALineOrAByteWouldNotShow) {
  EXPECT_EQ(ShownName(QStringLiteral("/srv/shop %1\tx")), QStringLiteral("/srv/shop %1\tx"));
  EXPECT_EQ(ShownName(QStringLiteral("/srv/a\nb's\\")), QStringLiteral("$'/srv/a\\nb\\'s\\\\'"));
  EXPECT_EQ(ShownBytes(QByteArray("/srv/caf\xe9 \xc3\xa9")), QString::fromUtf8("$'/srv/caf\\xe9 \u00e9'"));
  EXPECT_EQ(ShownBytes(QByteArray("/srv/\xc0\xaf\xed\xa0\x80")), QStringLiteral("$'/srv/\\xc0\\xaf\\xed\\xa0\\x80'"));
  EXPECT_EQ(CharactersEngineTextLacks(QString::fromUtf8("a\u20ac\u0416\u0416?\U0001F600")),
            QString::fromUtf8("\u0416\U0001F600"));
}

}  // namespace
}  // namespace tarnley::testing
