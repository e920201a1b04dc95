// What the start-up tests share: scripted services (boxes recorded, answers
// queued, a clock and a data folder set by the test), a temporary data
// folder, the setup helper run as a child process, and the engine's files
// reached only through the program's own data module.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <map>
#include <vector>

#include "kit/qkservices.h"
#include "quillbase.h"
#include "kit/sqltext.h"

namespace tarnley::testing {

struct RecordedBox {
  BoxKind kind;
  QString text;
};

// The rows an open query holds, each as its values joined by '|'.
inline QStringList RowTexts(quillbase::TQLXQuery& query) {
  QStringList rows;
  for (query.First(); !query.Eof(); query.Next()) {
    QStringList values;
    for (int i = 0; i < query.FieldCount(); ++i) values << FromEngineText(query.Fields(i).AsString());
    rows << values.join(QLatin1Char('|'));
  }
  return rows;
}

// The rows a query finds through the running program's session and stock
// database, as RowTexts gives them.
inline QStringList ProgramRows(const QString& sql) {
  quillbase::TQLXQuery query;
  query.SetSessionName("QLXSession1");
  query.SetDatabaseName("dbTev");
  query.SetSQLText(ToEngineText(sql));
  query.Open();
  return RowTexts(query);
}

// Every file below folder (by its path inside it) with its bytes, and
// every folder (its path and "/", no bytes); the engine's log, which
// records a refused open, left out.
inline std::map<QString, QByteArray> FilesOf(const QString& folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString name = QDir(folder).relativeFilePath(path);
    if (it.fileInfo().isDir()) {
      files[name + QLatin1Char('/')] = QByteArray();
      continue;
    }
    QFile file(path);
    if (file.fileName().endsWith(QStringLiteral(".QLXLog"))) continue;
    if (file.open(QIODevice::ReadOnly)) files[name] = file.readAll();
  }
  return files;
}

// The words of a command as a shell reads the ones the program and the
// helper write: plain words, "..." with \ before \, ", $ and `, and '...'.
inline QStringList ShellWords(const QString& command) {
  QStringList words;
  QString word;
  bool inWord = false;
  for (qsizetype i = 0; i < command.size(); ++i) {
    const QChar c = command[i];
    if (c == QLatin1Char('"')) {
      inWord = true;
      for (++i; i < command.size() && command[i] != QLatin1Char('"'); ++i) {
        if (command[i] == QLatin1Char('\\') && i + 1 < command.size()) ++i;
        word += command[i];
      }
    } else if (c == QLatin1Char('\'')) {
      inWord = true;
      for (++i; i < command.size() && command[i] != QLatin1Char('\''); ++i) word += command[i];
    } else if (c.isSpace()) {
      if (inWord) words << word;
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words << word;
  return words;
}

// The last line of a box or of the helper's errors that is a helper
// command, without its leading blanks.
inline QString NamedCommand(const QString& text) {
  const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (line->trimmed().startsWith(QStringLiteral("tarnley-setup --data-folder"))) return line->trimmed();
  return QString();
}

// Whether written, a backup's time as the program and the helper give it
// ("yyyy-MM-dd hh:mm"), is a minute from from to to.
inline bool WrittenBetween(const QString& written, const QDateTime& from, const QDateTime& to) {
  const QString format = QStringLiteral("yyyy-MM-dd hh:mm");
  return written >= from.toString(format) && written <= to.toString(format);
}

// Marks a table's rows file as a writer killed in the middle of a write
// leaves it: the header's write-in-progress byte set.
inline void LeaveWriteInProgress(const QString& rowsFile) {
  constexpr qint64 kWriteInProgress = 53;
  QFile file(rowsFile);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << rowsFile.toStdString();
  ASSERT_TRUE(file.seek(kWriteInProgress));
  ASSERT_EQ(file.write(QByteArray(1, '\x01')), 1);
}

// The setup helper run as a user runs it, with these arguments: its exit
// code (-1 when it did not end normally), output and errors.
struct HelperRun {
  int code;
  QString out;
  QString err;
};

// Where the setup helper stops dead, as a kill there leaves it: never, or
// at its last step, just before it deletes its mark (through its test seam).
enum class HelperStop { Never, BeforeMarkDeleted };

// Runs the setup helper as a user does: its exit code (-1 when it crashed)
// and what it printed.
inline HelperRun RunHelper(const QStringList& arguments, HelperStop stop = HelperStop::Never) {
  QProcess setup;
  if (stop == HelperStop::BeforeMarkDeleted) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNLEY_SETUP_TEST_SEAM_STOP_BEFORE_MARK_DELETED"), QStringLiteral("1"));
    setup.setProcessEnvironment(environment);
  }
  setup.start(QStringLiteral(QLX_SETUP_PATH), arguments);
  setup.waitForFinished(120000);
  return {setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -1,
          QString::fromLocal8Bit(setup.readAllStandardOutput()), QString::fromLocal8Bit(setup.readAllStandardError())};
}

// Runs a command the program or the helper printed as a user pastes it into
// a terminal: bash -c with the text exactly as printed, in folder, the
// setup helper on the PATH as an installation puts it.
inline HelperRun RunPrinted(const QString& command, const QString& folder) {
  QProcess bash;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(QLX_SETUP_PATH)).absolutePath() +
                                                 QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
  bash.setProcessEnvironment(environment);
  bash.setWorkingDirectory(folder);
  bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
  bash.waitForFinished(120000);
  return {bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1,
          QString::fromUtf8(bash.readAllStandardOutput()), QString::fromUtf8(bash.readAllStandardError())};
}

class StartupServices : public UiServices {
 public:
  BoxAnswer ShowBox(BoxKind kind, const QString& text, BoxButtons buttons) override {
    boxes.push_back({kind, text});
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return BoxAnswer::No;
    }
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString BrowseFolder(QWidget*, const QString& start) override {
    browsedFrom = start;
    return browseAnswer;
  }
  QDateTime Now() override { return now; }
  QString DataFolder() override { return dataFolder; }
  bool OpenUrl(const QUrl&) override { return false; }

  QStringList Texts() const {
    QStringList texts;
    for (const RecordedBox& box : boxes) texts << box.text;
    return texts;
  }

  std::vector<RecordedBox> boxes;
  std::deque<BoxAnswer> answers;
  QDateTime now = QDateTime(QDate(2024, 3, 7), QTime(9, 5));
  QString dataFolder;
  // The folder browser's answer and where it was asked to start.
  QString browseAnswer;
  QString browsedFrom;
};

// A temporary data folder with scripted services installed for the test.
class StartupTest : public ::testing::Test {
 public:
  StartupTest() {
    services_.dataFolder = DataFolder();
    SetServices(&services_);
  }
  ~StartupTest() override { SetServices(nullptr); }

  QString DataFolder() const { return QDir::cleanPath(folder_.path() + QLatin1Char('/') + dataName_); }
  // Names the data folder in the test's folder ("data" until then).
  void NameDataFolder(const QString& name) {
    dataName_ = name;
    services_.dataFolder = DataFolder();
  }
  QString Path(const QString& name) const { return DataFolder() + QLatin1Char('/') + name; }

  // Runs the setup helper on the data folder with extra arguments; its exit
  // code (its output goes to the test's log on failure).
  int RunSetup(const QStringList& arguments = {}) {
    QProcess setup;
    setup.start(QStringLiteral(QLX_SETUP_PATH), QStringList{QStringLiteral("--data-folder"), DataFolder()} + arguments);
    setup.waitForFinished(120000);
    const int code = setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -1;
    if (code != 0) ADD_FAILURE() << setup.readAllStandardError().toStdString();
    return code;
  }

  QString IniPath() const { return Path(QStringLiteral("Tarnley Stock Database.ini")); }

  // Rewrites the start-up ini with these lines under [DB].
  void WriteIni(const QStringList& lines) {
    QFile file(IniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write((QStringLiteral("[DB]\r\n") + lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
  }

  // Runs statements as the Administrator in a session of its own, on the
  // configuration (database empty) or on database; the rows the last one
  // affected. For the set-up of a case, while no data module runs.
  int RunSql(const QStringList& statements, const QString& database = QString()) {
    return Session(database, [&](quillbase::TQLXSession& session, quillbase::TQLXDatabase& target) {
      int rows = 0;
      for (const QString& statement : statements)
        rows = database.isEmpty() ? session.Execute(ToEngineText(statement)) : target.Execute(ToEngineText(statement));
      return rows;
    });
  }

  // The rows a query on database finds, each as its values joined by '|'.
  QStringList Rows(const QString& sql, const QString& database) {
    QStringList rows;
    Session(database, [&](quillbase::TQLXSession&, quillbase::TQLXDatabase&) {
      quillbase::TQLXQuery query;
      query.SetSessionName("TestSetUp");
      query.SetDatabaseName("TestTarget");
      query.SetSQLText(ToEngineText(sql));
      query.Open();
      rows = RowTexts(query);
      query.Close();
      return 0;
    });
    return rows;
  }

  // Calls work with a session of its own logged in as the Administrator and
  // a database component on database.
  template <typename Work>
  int Session(const QString& database, Work work) {
    quillbase::TQLXEngine engine;
    quillbase::TQLXEngineSettings settings = engine.Settings();
    settings.ConfigPath = ToEngineText(Path(QStringLiteral("config")));
    engine.SetSettings(settings);
    quillbase::TQLXSession session;
    session.SetSessionName("TestSetUp");
    session.SetLoginUser("Administrator");
    session.SetLoginPassword("WrenHollow");
    quillbase::TQLXDatabase target(&session);
    target.SetDatabaseName("TestTarget");
    target.SetDatabase(ToEngineText(database));
    const int rows = work(session, target);
    target.Close();
    session.Close();
    return rows;
  }

  QTemporaryDir folder_;
  StartupServices services_;
  QString dataName_ = QStringLiteral("data");
};

// Starts the setup helper with arguments, held up at step (its test seam
// stops it there as SIGSTOP would), and waits until it is held there: false
// when it ended first, or never got there.
inline bool StartHeldAt(QProcess& helper, const char* step, const QStringList& arguments) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TARNLEY_SETUP_TEST_SEAM_PAUSE_AT"), QString::fromLatin1(step));
  helper.setProcessEnvironment(environment);
  helper.start(QStringLiteral(QLX_SETUP_PATH), arguments);
  if (!helper.waitForStarted(120000)) return false;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 120000) {
    if (helper.state() == QProcess::NotRunning) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(helper.processId()));
    if (stat.open(QIODevice::ReadOnly)) {
      // "pid (name) state ...": the name may hold blanks and parentheses.
      const QByteArray text = stat.readAll();
      if (const qsizetype close = text.lastIndexOf(')'); close > 0 && text.mid(close + 2, 1) == "T") return true;
    }
    helper.waitForFinished(5);
  }
  return false;
}

// The count of substitution items that name no stock item: 0 in a database
// that holds one demo whole.
inline QString ItemsNamingNoStock(StartupTest& test) {
  const QStringList rows = test.Rows(QStringLiteral("SELECT COUNT(*) FROM SubstitutionItem WHERE StockID NOT IN "
                                                    "(SELECT ID FROM Stock)"),
                                     QStringLiteral("TarnleyStock"));
  return rows.isEmpty() ? QString() : rows.front();
}

}  // namespace tarnley::testing
