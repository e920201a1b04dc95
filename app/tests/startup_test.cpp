// The program's start-up against data folders in every state it can meet:
// each failure ends it after one box, and no main window opens.
#include <QFile>
#include <QFileInfo>

#include "startup_fixture.h"
#include "stock/databasefiles.h"
#include "stock/dmdata.h"
#include "stock/programmain.h"

namespace tarnley::testing {
namespace {

using quillbase::TQLXParam;

// Compared whole by two tests: for a plain name the configuration does not list, and for names
// with quotes in them. Both must end at this same box.
const QString kNoDatabaseBox = QStringLiteral("Database directory not defined in configuration file");

// The box for a data folder whose ini names no configuration: what is wrong
// with the ini (which), then the setup helper's command on dataFolder.
QString NoConfigurationBox(const QString& what, const QString& dataFolder) {
  // The arg call binds to the literal alone, before the two strings are joined, so it fills only
  // the command's folder. A percent sign in a path already inside what stays untouched.
  return what + QStringLiteral("\r\n\r\nMake the data folder with the setup helper, as an installation does:\r\n"
                               "tarnley-setup --data-folder \"%1\"\r\n\r\ntarnley-setup --help lists its options. If "
                               "the setup helper made the data folder elsewhere, start the program with "
                               "TARNLEY_DATA_FOLDER naming that folder.")
                    .arg(dataFolder);
}

// The Path of the backup store in the configuration ("<none>" when missing).
QString StorePath(TdmData& module) {
  // FindBackupStore fills path only through the pointer. The marker in angle brackets keeps a
  // missing store apart from a store whose path is empty.
  QString path;
  return module.FindBackupStore(&path) ? path : QStringLiteral("<none>");
}

// Two starts run over one data folder. The first makes the temporary folder and says so in its
// single box; the second finds it there and must stay silent. In between, the open data sets are
// checked for following one another.
TEST_F(StartupTest, TheDemoDatabaseOpensEveryDataSetAndTheTemporaryFolderOnce) {
  // The number after --demo is the count of stock items to make.
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("40")}), 0);
  {
    // This module lives in a block of its own so that it is gone, and its data closed, before the
    // second start below opens the same database.
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate()) << services_.Texts().join(QLatin1Char('|')).toStdString();
    // Comparing whole lists checks the count as well as the text: one more box, of whatever kind,
    // fails here.
    EXPECT_EQ(services_.Texts(), QStringList{Path(QStringLiteral("temp")) + QStringLiteral(" created")});
    EXPECT_EQ(module.QLXEngine1.Settings().TempTablesPath, ToEngineText(Path(QStringLiteral("temp"))));
    // The element type is spelled out so that the addresses of tables and queries all convert to
    // their common base; a bare braced list of different pointer types has no type to deduce.
    for (quillbase::TQLXDBDataSet* dataSet :
         std::initializer_list<quillbase::TQLXDBDataSet*>{&module.taStockCategories, &module.taStockCosts,
                                                          &module.taSupplier, &module.taOptions,
                                                          &module.taSubstitutionList, &module.taSubstitutionItem,
                                                          &module.taCoreColours, &module.taStock, &module.taColours,
                                                          &module.qyStockByCategory, &module.qySubstitutionsByStock,
                                                          &module.qyCostsByStock, &module.taLocation})
      EXPECT_TRUE(dataSet->Active());
    // Unlike the data sets in the loop above, this query must be closed again once the start-up is
    // over.
    EXPECT_FALSE(module.qyConfiguration.Active());
    // The grids' queries follow the category and the item.
    const std::int64_t category = module.taStockCategories.FieldByName("ID").AsInteger();
    // The query is moved to its first row so that the comparisons below have a known current item,
    // which the costs query then follows in turn.
    module.qyStockByCategory.First();
    EXPECT_EQ(module.qyStockByCategory.FieldByName("CategoryID").AsInteger(), category);
    EXPECT_EQ(module.qyCostsByStock.FieldByName("StockID").AsInteger(),
              module.qyStockByCategory.FieldByName("ID").AsInteger());
    // The set-up above passed no --costs-per-item, so 10 is the count the helper makes by itself.
    // A larger number here would point to costs of other items slipping in.
    EXPECT_EQ(module.qyCostsByStock.RecordCount(), 10);
    // Nothing but the category moves here: the stock query is neither reopened nor refreshed by
    // the test, so the next check passes only if the move alone makes it follow.
    module.taStockCategories.Next();
    EXPECT_EQ(module.qyStockByCategory.FieldByName("CategoryID").AsInteger(),
              module.taStockCategories.FieldByName("ID").AsInteger());
    // Lookups read their lists once those are open.
    module.taStock.First();
    module.taStock.Refresh();
    EXPECT_FALSE(module.taStock.FieldByName("ColourName").AsString().empty());
    EXPECT_EQ(StorePath(module), Path(QStringLiteral("backups")));
  }
  // The first start's box about the temporary folder is dropped, so the emptiness checked below
  // speaks of the second start alone.
  services_.boxes.clear();
  TdmData again;
  EXPECT_TRUE(again.DataModuleCreate());
  EXPECT_TRUE(services_.boxes.empty()) << services_.Texts().join(QLatin1Char('|')).toStdString();
}

// Each case spoils a set-up database in one way; the start-up shows one box
// and ends, and the program opens no window.
TEST_F(StartupTest, EachStartupFailureEndsAfterOneBoxWithoutAWindow) {
  // A case holds a way to spoil the data folder and a test of the resulting box. The spoiling
  // function gets the fixture as an argument, while the box tests that need paths capture this.
  struct Case {
    const char* name;
    std::function<void(StartupTest&)> spoil;
    // A predicate rather than a fixed text, since some cases compare the whole box and others only
    // its beginning, where the rest is the engine's wording or further advice.
    std::function<bool(const QString&)> box;
    // A failure the start-up does not foresee shows as any exception does.
    BoxKind kind = BoxKind::Error;
  };
  // The order matters. Only the ini is put back between cases; what a case does to the
  // configuration or the database stays. The Scratch database, the blocking file and the dropped
  // table are still there for the cases that follow, so a new case must fail for its own reason in
  // spite of them.
  const std::vector<Case> cases = {
      {"no ini", [](StartupTest& t) { QFile::remove(t.IniPath()); },
       [this](const QString& text) {
         return text == NoConfigurationBox(QStringLiteral("The start-up file %1 is missing: it names the "
                                                          "configuration and the database the program opens.")
                                               .arg(IniPath()),
                                           DataFolder());
       }},
      {"an ini without the configuration's folder",
       [](StartupTest& t) { t.WriteIni({QStringLiteral("Database=TarnleyStock")}); },
       [this](const QString& text) {
         return text == NoConfigurationBox(QStringLiteral("The start-up file %1 names no configuration folder "
                                                          "(ConfigLocation in its [DB] section).")
                                               .arg(IniPath()),
                                           DataFolder());
       }},
      {"database not in the configuration",
       [](StartupTest& t) {
         // The configuration itself is good and can be opened; just the name looked up in it is
         // not listed there.
         t.WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=Elsewhere")});
       },
       [](const QString& text) { return text == kNoDatabaseBox; }},
      {"a database without a path",
       [](StartupTest& t) {
         // A database in memory is listed in the configuration but has no folder on disk, which
         // gives an entry without a path. With no database named, RunSql runs the statement on the
         // session.
         t.RunSql({QStringLiteral("CREATE DATABASE \"Scratch\" IN MEMORY")});
         t.WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=Scratch")});
       },
       [](const QString& text) {
         return text == QStringLiteral("Database path not defined\r\nCheck Database path in Quillbase Manager");
       }},
      {"an unreachable configuration",
       [](StartupTest& t) {
         // A plain file takes the place of the parent folder, so the path not-a-folder/config
         // cannot exist, nor could anything create it.
         QFile blocker(t.Path(QStringLiteral("not-a-folder")));
         ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         t.WriteIni({QStringLiteral("ConfigLocation=not-a-folder/config"), QStringLiteral("Database=TarnleyStock")});
       },
       [this](const QString& text) {
         // Both paths go into one arg call, which fills the gaps in a single pass; a percent sign
         // in the first path cannot be taken for the second gap.
         return text.startsWith(QStringLiteral("The configuration folder %1 that the start-up file %2 names is "
                                               "missing. The program opened nothing.")
                                    .arg(Path(QStringLiteral("not-a-folder/config")), IniPath()));
       }},
      {"a table missing from the database",
       [](StartupTest& t) { t.RunSql({QStringLiteral("DROP TABLE \"SubstitutionItem\"")}, QStringLiteral("TarnleyStock")); },
       [this](const QString& text) {
         // The beginning must name the exact table, while the advice after it is only checked for
         // mentioning the setup helper, so its wording may change freely.
         return text.startsWith(QStringLiteral("The database TarnleyStock in %1 lacks the stock program's table "
                                               "SubstitutionItem; the program opened nothing, and no repair makes a "
                                               "table again.")
                                    .arg(Path(QStringLiteral("database")))) &&
                text.contains(QStringLiteral("setup helper"));
       }},
      {"the login the ini names",
       [](StartupTest& t) {
         // The ini's own login replaces the one the program would use, and the wrong password
         // makes the engine refuse. Only the prefix of that refusal is compared, not its number.
         t.WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock"),
                     QStringLiteral("LoginUser=Administrator"), QStringLiteral("LoginPassword=NotThePassword")});
       },
       [](const QString& text) { return text.startsWith(QStringLiteral("Quillbase Error #")); }},
      // Last: it spoils the database for good. The catalog is made anew,
      // empty, when something opens the database without it; no backup yet.
      {"a catalog made anew, empty",
       [](StartupTest& t) {
         // An ASSERT in a lambda leaves just the lambda, not the test. The query after it does two
         // jobs: opening the database without its catalog makes the engine write an empty one, and
         // the empty list confirms that it did.
         ASSERT_TRUE(QFile::remove(t.Path(QStringLiteral("database/QLXDatabase.QLXCat"))));
         ASSERT_EQ(t.Rows(QStringLiteral("SELECT Name FROM Information.Tables"), QStringLiteral("TarnleyStock")),
                   QStringList());
       },
       [this](const QString& text) {
         return text == QStringLiteral("The database TarnleyStock in %1 holds none of the stock program's tables "
                                       "(its catalog made anew, empty, or another program's database); the program "
                                       "opened nothing.\r\n\r\nThere is no backup of it to put back: if the ini "
                                       "%2 names the right database, set the data folder up again with the setup "
                                       "helper (tarnley-setup --help lists its options).")
                            .arg(Path(QStringLiteral("database")), IniPath());
       }},
  };
  ASSERT_EQ(RunSetup(), 0);
  // Made beforehand, because a start that gets as far as the temporary folder reports making it.
  // That box would come on top of the failure's and break the count of one.
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  const QString ini = IniPath();
  // The untouched ini is kept beside the original. QFile::copy does not overwrite, which is why
  // the loop removes the spoiled ini before copying this one back.
  QFile::copy(ini, ini + QStringLiteral(".good"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(ini);
    QFile::copy(ini + QStringLiteral(".good"), ini);
    c.spoil(*this);
    services_.boxes.clear();
    // A fresh program for each case, so the null checks below cannot be met or missed because of
    // an earlier start.
    TStockProgram program;
    EXPECT_FALSE(StartStockProgram(program));
    EXPECT_EQ(program.window, nullptr);
    EXPECT_EQ(program.data, nullptr);
    // This one must be an ASSERT: the lines below index the first box, which would be out of range
    // if the start-up had shown none.
    ASSERT_EQ(services_.boxes.size(), 1u) << services_.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(c.box(services_.boxes[0].text)) << services_.boxes[0].text.toStdString();
    EXPECT_EQ(services_.boxes[0].kind, c.kind);
  }
}

// Unlike the failures above, a missing temporary folder does not end the start-up: the box names
// it and the module still opens.
TEST_F(StartupTest, ATemporaryFolderThatCannotBeMadeIsNamedAndTheStartupGoesOn) {
  ASSERT_EQ(RunSetup(), 0);
  // A file in the way of the folder.
  QFile blocker(Path(QStringLiteral("temp")));
  // Opening for writing creates the empty file, and it is closed at once since its mere presence
  // blocks the folder.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TdmData module;
  EXPECT_TRUE(module.DataModuleCreate());
  EXPECT_EQ(services_.Texts(), QStringList{Path(QStringLiteral("temp")) + QStringLiteral(" not created")});
  // The file in the way is the user's: the start-up must leave it there, not replace it with a
  // folder.
  EXPECT_TRUE(QFileInfo(Path(QStringLiteral("temp"))).isFile());
}

// The process is moved to another folder for the start. Were ./config resolved against the current
// folder instead of the ini's, the configuration would not be found.
TEST_F(StartupTest, ARelativeConfigLocationIsTakenFromTheIniFolder) {
  ASSERT_EQ(RunSetup(), 0);
  WriteIni({QStringLiteral("ConfigLocation=./config"), QStringLiteral("Database=TarnleyStock")});
  const QString before = QDir::currentPath();
  QDir::setCurrent(QDir::tempPath());
  TdmData module;
  const bool started = module.DataModuleCreate();
  // The current folder belongs to the whole process, so it goes back before anything is checked
  // and later tests are not affected.
  QDir::setCurrent(before);
  EXPECT_TRUE(started) << services_.Texts().join(QLatin1Char('|')).toStdString();
}

// Names and folders are data: quotes in them reach the engine as typed.
TEST_F(StartupTest, QuotesInNamesAndFoldersStayData) {
  const QString database = QStringLiteral("Tarnley Stock (Main)");
  // The quote would end an SQL literal early, and the text after it would then drop the very store
  // the start-up makes. The dashes would turn the rest of the statement into a comment.
  const QString backups = Path(QStringLiteral("x'; DROP STORE \"TarnleyStockDB backups\" --"));
  ASSERT_EQ(RunSetup({QStringLiteral("--database"), database, QStringLiteral("--backup-folder"), backups}), 0);
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate()) << services_.Texts().join(QLatin1Char('|')).toStdString();
    // Finding the store with this exact path shows both that the folder's text was kept whole and
    // that the DROP inside it never ran.
    EXPECT_EQ(StorePath(module), backups);
  }
  // Quotes are no part of a name the configuration can hold: the name is
  // looked up as typed and not found.
  for (const QString& name : {QStringLiteral("Tarnley's \"Stock\""), QStringLiteral("x' OR 'a'='a")}) {
    // The second name is built to make a condition true for any row if it were spliced into a
    // query. Ending at the box for an unlisted database shows it was compared as plain text.
    WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=") + name});
    services_.boxes.clear();
    TdmData module;
    EXPECT_FALSE(module.DataModuleCreate());
    EXPECT_EQ(services_.Texts(), QStringList{kNoDatabaseBox});
  }
}

// A set-up cut short leaves its mark in the database's folder, whatever it
// had made of the rest. The program opens nothing there and names the
// command that finishes the set-up as it was run: without the ini (a set-up
// cut short before it wrote it) in the missing ini's box, and where a set-up
// run again was cut short before the configuration listed the database anew.
TEST_F(StartupTest, ASetUpCutShortIsNamedWithTheCommandAsItWasRunAndNothingIsOpened) {
  // The options are ones the box must later repeat word for word. The company holds blanks and an
  // ampersand, so the printed command is right only with that value in quotes.
  const HelperRun stopped = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                                       QStringLiteral("12"), QStringLiteral("--costs-per-item"), QStringLiteral("3"),
                                       QStringLiteral("--company"), QStringLiteral("Oda Tarnley & Sons")},
                                      HelperStop::BeforeMarkDeleted);
  ASSERT_NE(stopped.code, 0);
  ASSERT_TRUE(QFileInfo::exists(Path(QStringLiteral("database/TarnleySetup.Unfinished"))));
  // This is a template filled twice. The first arg call puts the folders in %1 and %3 and writes
  // the texts "%1" and "%2" into the gaps %2 and %4; being a single pass, it does not fill those
  // again. Each block below then supplies the remaining two: a sentence after the mark's name, and
  // what finishing will do.
  const QString cutShort =
      QStringLiteral("The set-up of the database TarnleyStock was cut short and never finished: its folder %1 still "
                     "holds the set-up's mark TarnleySetup.Unfinished.%2\r\n\r\nFinish the set-up with the setup "
                     "helper, run as it was (%4):\r\ntarnley-setup --data-folder \"%3\" "
                     "--demo 12 --costs-per-item 3 --company \"Oda Tarnley & Sons\"")
          .arg(Path(QStringLiteral("database")), QStringLiteral("%1"), DataFolder(), QStringLiteral("%2"));
  const QString anew = QStringLiteral("it makes the database anew");
  // The helper was stopped at its last step, with the mark alone left to delete, so both blocks
  // below expect this wording.
  const QString kept = QStringLiteral("the database itself was made whole, and the set-up keeps it, with whatever "
                                      "was saved in it, and does only its last steps");
  {
    SCOPED_TRACE("no ini");
    ASSERT_TRUE(QFile::remove(IniPath()));
    TdmData module;
    EXPECT_FALSE(module.DataModuleCreate());
    // One box and no word of the temporary folder: without an ini the start-up ends before it gets
    // to that folder. The cut-short text sits between the usual two parts of the missing ini's
    // box, its first gap left empty.
    EXPECT_EQ(services_.Texts(),
              QStringList{QStringLiteral("The start-up file %1 is missing: it names the configuration and the "
                                         "database the program opens.\r\n\r\n")
                              .arg(IniPath()) +
                          cutShort.arg(QString(), kept) +
                          QStringLiteral("\r\n\r\ntarnley-setup --help lists its options. If the setup helper made "
                                         "the data folder elsewhere, start the program with TARNLEY_DATA_FOLDER "
                                         "naming that folder.")});
  }
  {
    // The database's files are whole beside the mark: the set-up lists
    // them again and keeps them, as the box says.
    SCOPED_TRACE("the configuration no longer lists the database");
    // The block above deleted the ini. It is written again so that this start gets past it and
    // reaches the configuration.
    WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock")});
    // KEEP CONTENTS takes the database off the configuration's list but leaves its files, and the
    // mark among them, in the folder.
    RunSql({QStringLiteral("DROP DATABASE \"TarnleyStock\" KEEP CONTENTS")});
    services_.boxes.clear();
    {
      TdmData module;
      EXPECT_FALSE(module.DataModuleCreate());
    }
    // With an ini present the start-up makes the temporary folder before it finds the mark, hence
    // two boxes here against one above.
    EXPECT_EQ(services_.Texts(), (QStringList{Path(QStringLiteral("temp")) + QStringLiteral(" created"),
                                              cutShort.arg(QStringLiteral(" The program opened nothing."), kept)}));
    // The same arguments as in the run that was stopped, as the box tells the user to give them.
    const HelperRun finished = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                                          QStringLiteral("12"), QStringLiteral("--costs-per-item"),
                                          QStringLiteral("3"), QStringLiteral("--company"),
                                          QStringLiteral("Oda Tarnley & Sons")});
    EXPECT_EQ(finished.code, 0) << finished.err.toStdString();
    // An exit code of 0 alone would not tell which way the helper took; this message shows that it
    // noticed the missing entry and listed the database again.
    EXPECT_TRUE(finished.out.contains(QStringLiteral("no longer listed the database TarnleyStock")))
        << finished.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("database/TarnleySetup.Unfinished"))));
    // The 12 items are those of --demo 12 from the stopped run, still there after the finishing
    // one.
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Stock"), QStringLiteral("TarnleyStock")), QStringList{"12"});
  }
}

// The blocks build on each other and cannot be reordered: the first start makes the store the next
// two find present, the DROP STORE then removes it, and answering No leaves it missing for the Yes
// that follows.
TEST_F(StartupTest, TheBackupStoreIsMadeOnlyWhenMissing) {
  ASSERT_EQ(RunSetup(), 0);
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  const QString backups = Path(QStringLiteral("backups"));
  const QString other = Path(QStringLiteral("other"));
  ASSERT_TRUE(QDir().mkpath(other));
  // QuoteLiteral doubles any quote in the folder and turns a null string into '', which is how the
  // empty folder is set further down.
  auto setBackupFolder = [&](const QString& folder) {
    RunSql({QStringLiteral("UPDATE \"Options\" SET \"BackupFolder\" = %1").arg(QuoteLiteral(folder))},
           QStringLiteral("TarnleyStock"));
  };
  // The module lives only as long as one call, so the statements run between the starts never meet
  // a running data module. The expected store is not looked at when the start should fail, and
  // those calls pass an empty string.
  auto start = [&](const QString& expectedStore, bool expectStarted) {
    services_.boxes.clear();
    TdmData module;
    EXPECT_EQ(module.DataModuleCreate(), expectStarted);
    if (expectStarted) {
      EXPECT_EQ(StorePath(module), expectedStore);
    }
  };
  {
    SCOPED_TRACE("missing, folder present: made without asking");
    start(backups, true);
    EXPECT_TRUE(services_.boxes.empty());
  }
  {
    SCOPED_TRACE("present, folder set: left as it is");
    // The new folder exists, yet the store must keep its old path: changing the option does not
    // move a store that is already there.
    setBackupFolder(other);
    start(backups, true);
    EXPECT_TRUE(services_.boxes.empty());
  }
  {
    SCOPED_TRACE("present, folder empty");
    // An empty folder ends the start-up even though the store itself is still in the
    // configuration.
    setBackupFolder(QString());
    start(QString(), false);
    EXPECT_EQ(services_.Texts(),
              QStringList{QStringLiteral("Store path not defined\r\nCheck the Store path in Quillbase Manager")});
  }
  // Stores belong to the configuration, so this runs without a database name, unlike the update of
  // the options.
  RunSql({QStringLiteral("DROP STORE \"TarnleyStockDB backups\"")});
  const QString missing = Path(QStringLiteral("new-backups"));
  setBackupFolder(missing);
  const QString question = QStringLiteral("Database directory %1 not present\r\nCreate directory?").arg(missing);
  {
    SCOPED_TRACE("missing, folder missing, No");
    // The scripted services hand out queued answers in order, and a question with none left is
    // reported as a failure. One answer therefore allows exactly one question.
    services_.answers = {BoxAnswer::No};
    start(QString(), false);
    EXPECT_EQ(services_.Texts(), QStringList{question});
    EXPECT_EQ(services_.boxes[0].kind, BoxKind::Warning);
    // Refusing must leave nothing behind, which also gives the next block the same starting point.
    EXPECT_FALSE(QFileInfo::exists(missing));
  }
  {
    SCOPED_TRACE("missing, folder missing, Yes");
    services_.answers = {BoxAnswer::Yes};
    // A single Yes covers both steps: the folder is made, and the store is then found with that
    // path.
    start(missing, true);
    EXPECT_EQ(services_.Texts(), QStringList{question});
    EXPECT_TRUE(QFileInfo(missing).isDir());
  }
}

}  // namespace
}  // namespace tarnley::testing

namespace tarnley::testing {
namespace {

// The engine's refusal of a database whose restore was cut off where it
// could be neither completed nor undone names the RESTORE to run again: the
// program and the helper turn its backup into the helper's --restore (of
// the newest backup where the refusal names none).
TEST(InterruptedRestore, TheBackupToRestoreAgainIsReadFromTheEnginesRefusal) {
  // The refusal holds two quoted names, the backup's and then the store's, so a reading that takes
  // the last one, or runs on to the last quote, gives the wrong answer.
  const QString refusal = QStringLiteral(
      "Quillbase Error #1301 Error restoring the database TarnleyStock (A restore of the database was interrupted "
      "and cannot be completed; run RESTORE DATABASE TarnleyStock FROM \"%1\" IN STORE \"Tarnley Stock backups\" "
      "INCLUDE CATALOG again)");
  // Whether a restore was interrupted is kept apart from the backup's name, since a refusal can be
  // the interrupted kind and still name no backup.
  struct Case {
    QString message;
    bool interrupted;
    QString backup;
  };
  // A quote inside a quoted name is written twice, so Ann""s (copy) must be read as Ann"s (copy):
  // the pair does not end the name, nor does the parenthesis.
  const std::vector<Case> cases = {
      {refusal.arg(QStringLiteral("TarnleyStock-Backup-07Mar24_0905")), true,
       QStringLiteral("TarnleyStock-Backup-07Mar24_0905")},
      {refusal.arg(QStringLiteral("Ann\"\"s (copy)")), true, QStringLiteral("Ann\"s (copy)")},
      // A refusal whose intent could not be read names no backup.
      {QStringLiteral("Quillbase Error #1301 Error restoring the database D (A restore of the database was "
                      "interrupted and cannot be completed (The restore intent file /d/QLXDatabase.QLXCat.Restore "
                      "is corrupt); run RESTORE DATABASE D ... INCLUDE CATALOG from a backup of the database)"),
       true, QString()},
      // Any other restore error is not it.
      {QStringLiteral("Quillbase Error #1301 Error restoring the database D (Invalid backup header signature)"), false,
       QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    // All four messages carry the same error number, 1301, so the number cannot decide this; the
    // wording has to.
    EXPECT_EQ(InterruptedRestore(c.message), c.interrupted);
    EXPECT_EQ(InterruptedRestoreBackup(c.message), c.backup);
  }
}

}  // namespace
}  // namespace tarnley::testing
