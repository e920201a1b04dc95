/*
 * Turns the command line into an Options record, refuses what cannot work before main starts a
 * run, and gives the runs their shared path, locking and exit code helpers. In main,
 * ParseArguments fills the record, FoldersRefusal checks its folders, and TakeLoginPassword comes
 * last, so that nobody is prompted for a password on a command that is refused anyway. The three
 * report by a text that is empty when all is well, which main hands to Refuse. LockDataFolder
 * notes which run holds the folder, and Refuse and Fail then ask FailIfFolderGone first, so that a
 * vanished data folder takes the place of whatever error it caused.
 */
#include "setup_options.h"

#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>

#include "kit/shellcommand.h"
#include "kit/storedpath.h"
#include "stock/inifile.h"

namespace tarnley::setup {

// Plain text that nothing ties to the code: the option names, limits, defaults and exit codes in
// it have to be changed by hand together with ParseArguments, TakeValue and TakeLoginPassword.
// main prints it to stderr when there are no arguments and to stdout for --help.
const char kUsage[] =
    "Usage: tarnley-setup --data-folder <folder> [options]\n"
    "Creates the stock database, its configuration and the start-up ini file\n"
    "\"Tarnley Stock Database.ini\" in the data folder, and copies the report\n"
    "templates into its \"Templates\" folder (keeping a file already there).\n"
    "A set-up cut short (killed, a full disk) leaves the mark TarnleySetup.Unfinished\n"
    "in the database's folder until it finishes: the same command run again makes\n"
    "the database anew, or keeps it when it was made whole and does the last steps.\n"
    "The stock program opens no database with that mark. A database without that\n"
    "mark is never touched. A set-up refused makes no folder and no configuration;\n"
    "where it logged in to an existing configuration, its log records the login.\n"
    "A folder whose path the database cannot hold as it is (a letter beyond\n"
    "Windows-1252, a byte that is not UTF-8, a line break, a path longer than the\n"
    "configuration records) is refused before anything is made, in words.\n"
    "One run of the helper at a time works on a data folder: another one started\n"
    "meanwhile refuses at once and changes nothing.\n"
    "\n"
    "  --data-folder <folder>    where the ini is written (made when missing)\n"
    "  --config <folder>         the configuration folder (default: <data folder>/config)\n"
    "  --database <name>         the database's name (default: TarnleyStock)\n"
    "  --database-path <folder>  the database's folder (default: <data folder>/database)\n"
    "  --backup-folder <folder>  the backup folder in Options (default: <data folder>/backups)\n"
    "  --company <text>          the company in Options (default: Oda Tarnley)\n"
    "  --demo <items>            adds demo data with that many stock items (default: 0, none)\n"
    "  --costs-per-item <n>      cost lines per demo item (default: 10)\n"
    "  --login-user <name>       logs in as this user and writes it to the ini\n"
    "  --login-password <text>   logs in with this password and writes it to the ini. Other\n"
    "                            accounts on the machine can read a command line (ps shows\n"
    "                            it while the helper runs): give the password instead by\n"
    "                            --login-password-stdin or TARNLEY_LOGIN_PASSWORD, which\n"
    "                            ps does not show\n"
    "  --login-password-stdin    reads the password from the first line of standard input\n"
    "                            (without echo when it is a terminal; only the line end is\n"
    "                            taken off), else as --login-password\n"
    "  --restore <backup>        restores the database, all tables and its catalog, from\n"
    "                            this backup file of the backup store; the program must be\n"
    "                            closed. The configuration, the database's name and the login\n"
    "                            come from the data folder's ini unless --config, --database,\n"
    "                            --login-user and --login-password say otherwise. A backup\n"
    "                            that cannot be read whole restores nothing; the next newest\n"
    "                            one that can is named (exit code 1)\n"
    "  --repair                  verifies every table of the database and repairs those that\n"
    "                            need it (a copy of the program killed while it wrote leaves\n"
    "                            one so), printing per table the rows it kept of those it had;\n"
    "                            when it lost rows or values it ends with the newest backup's\n"
    "                            --restore, which brings them back and undoes what was saved\n"
    "                            since. A repair that fails is said, and the exit code is 1.\n"
    "                            Every copy of the program must be closed: while one has the\n"
    "                            database open it changes nothing and says so, as it does when\n"
    "                            the database's folder or catalog is missing, its set-up never\n"
    "                            finished, or the database lacks any of the program's tables.\n"
    "                            A table whose rows or BLOB file cannot be read as the table's\n"
    "                            (missing, cut to nothing, its header destroyed) is beyond a\n"
    "                            repair: it names the file, the tables not reached because\n"
    "                            opening them opens that one, and the newest backup to restore.\n"
    "                            It logs in as a user who holds the maintain privilege on the\n"
    "                            database (an administrator) and changes no one's rights. The\n"
    "                            configuration, the database's name and the login come from\n"
    "                            the ini as for --restore\n"
    "  --help                    shows this text\n"
    "\n"
    "Relative folders are taken from the data folder. Without --login-user and\n"
    "a password (or, for --restore and --repair, the ini's LoginUser and\n"
    "LoginPassword) the helper logs in as Administrator with the password of a\n"
    "new configuration, and the program does the same: change it.\n"
    "\n"
    "The password is given one way at most: --login-password <text>,\n"
    "--login-password-stdin, or the environment variable TARNLEY_LOGIN_PASSWORD.\n"
    "Two ways at once, or an empty password, are refused (exit code 2). A password\n"
    "given, by any way, is the one used, for --restore and --repair too, over the\n"
    "ini's LoginPassword. An ini that holds a password is made readable and\n"
    "writable by its owner alone (mode 0600).\n";

namespace {

// Takes a decimal number from 0 to maximum, both included, and leaves count as it was on a
// refusal. With a maximum of 1000, "1000" passes, while "1001", "-1", "12x" and an empty text do
// not; a number too large for an int fails by ok.
bool ParseCount(const QString& text, int maximum, int& count) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < 0 || value > maximum) return false;
  count = value;
  return true;
}

// Takes the value of an option that has one; empty when it was taken, else
// why it was refused.
QString TakeValue(const QString& name, const QString& value, Options& options) {
  // The value is stored before ParseArguments checks it for being empty, so a refusal leaves
  // options partly filled. An option given twice keeps its last value.
  if (name == QStringLiteral("--data-folder")) options.dataFolder = value;
  else if (name == QStringLiteral("--config")) {
    options.config = value;
    // The Given flags tell a value from the command line apart from a default that merely stands
    // in the field. ReadIniDefaults relies on this one and databaseGiven to decide whether the ini
    // may replace the value.
    options.configGiven = true;
  } else if (name == QStringLiteral("--database")) {
    options.database = value;
    options.databaseGiven = true;
  } else if (name == QStringLiteral("--database-path")) {
    options.databasePath = value;
    options.databasePathGiven = true;
  } else if (name == QStringLiteral("--restore")) options.restore = value;
  else if (name == QStringLiteral("--backup-folder")) {
    options.backupFolder = value;
    options.backupFolderGiven = true;
  }
  else if (name == QStringLiteral("--company")) options.company = value;
  else if (name == QStringLiteral("--login-user")) options.loginUser = value;
  else if (name == QStringLiteral("--login-password")) {
    options.loginPassword = value;
    // TakeLoginPassword counts the ways a password was given by this flag, not by the password's
    // text.
    options.passwordArgument = true;
  }
  else if (name == QStringLiteral("--demo")) {
    // On a bad number the field keeps its earlier value, but the refusal ends the parse, so no run
    // goes on with it.
    if (!ParseCount(value, 1000000, options.demoItems))
      return QStringLiteral("--demo takes a number of items from 0 to 1000000, not \"%1\"").arg(value);
  } else if (name == QStringLiteral("--costs-per-item")) {
    if (!ParseCount(value, 1000, options.costsPerItem))
      return QStringLiteral("--costs-per-item takes a number from 0 to 1000, not \"%1\"").arg(value);
  } else {
    // Reached only when something follows the unknown name. As the last argument, an unknown
    // "--foo" is answered by ParseArguments with "--foo needs a value" instead.
    return QStringLiteral("unknown option \"%1\"").arg(name);
  }
  return QString();
}

}  // namespace

// Reads the arguments from left to right and stops at the first one refused. The start at 1 skips
// the program's name. The caller has to look at help before the returned text, since a request for
// help also returns an empty one.
QString ParseArguments(const QStringList& arguments, Options& options, bool& help) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& name = arguments[i];
    // Returns at once: the arguments after it are not looked at and no data folder is asked for. A
    // refused argument before it still wins, so "--demo x --help" ends in the refusal.
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h")) {
      help = true;
      return QString();
    }
    // The two options without a value must be dealt with before the lines below, which would
    // swallow the next argument as their value.
    if (name == QStringLiteral("--repair")) {
      options.repair = true;
      continue;
    }
    if (name == QStringLiteral("--login-password-stdin")) {
      options.passwordStdin = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(name);
    // The next argument is the value whatever it looks like: in "--config --help" the
    // configuration folder becomes "--help" and no help is shown.
    const QString value = arguments[++i];
    if (const QString refusal = TakeValue(name, value, options); !refusal.isEmpty()) return refusal;
    // Comes after TakeValue, so that an unknown option with an empty value is called unknown, and
    // an empty --demo gets the message with its range.
    if (value.isEmpty()) return QStringLiteral("%1 needs a value that is not empty").arg(name);
    // given collects names and values in turn, in the order typed, with repeats kept. The password
    // stays out of the list, and the options without a value never get this far.
    if (name != QStringLiteral("--data-folder") && name != QStringLiteral("--login-password") &&
        name != QStringLiteral("--restore"))
      options.given << name << value;
  }
  // Asked only after the loop, since the option may stand anywhere on the line.
  if (options.dataFolder.isEmpty()) return QStringLiteral("--data-folder is required");
  return QString();
}

// Checks in two passes: first the raw bytes of the four folder options, then the full paths the
// run would use, defaults included. It must run after ParseArguments, whose values and Given flags
// the second pass takes.
QString FoldersRefusal(int argc, char** argv, const Options& options) {
  // The arguments as Qt holds them stand for a byte that is not UTF-8 by
  // U+FFFD: such a name is said from the bytes given.
  const QStringList paths = {QStringLiteral("--data-folder"), QStringLiteral("--config"),
                             QStringLiteral("--database-path"), QStringLiteral("--backup-folder")};
  for (int i = 1; i + 1 < argc; ++i) {
    const QString name = QString::fromLatin1(argv[i]);
    if (name == QStringLiteral("--repair")) continue;
    ++i;
    const QByteArray value(argv[i]);
    if (!paths.contains(name) || IsUtf8(value)) continue;
    return QStringLiteral("the folder %1 (%2) holds a byte that is not UTF-8 text, which the database cannot hold. "
                          "%3 is UTF-8 text and uses only letters the database holds")
        .arg(ShownBytes(value), name,
             name == paths.front() ? QStringLiteral("Choose a data folder whose path")
                                   : QStringLiteral("Give %1 a folder whose path").arg(name));
  }
  const QString dataFolder = DataFolderOf(options);
  // The lines below rely on the order of this list: 1 is the configuration, 2 the database's
  // folder and 3 the backup folder, while 0 keeps what DefaultSetupFolders put there. The indexes
  // are not checked, so a shorter or reordered list would break them.
  std::vector<SetupFolder> folders = DefaultSetupFolders(dataFolder);
  // With the data folder /srv/stock, "--config conf" is checked as /srv/stock/conf, and "--config
  // /etc/conf" as it stands.
  folders[1].path = Resolve(dataFolder, options.config);
  folders[1].given = options.configGiven;
  folders[2].path = Resolve(dataFolder, options.databasePath);
  folders[2].given = options.databasePathGiven;
  folders[3].path = Resolve(dataFolder, options.backupFolder);
  folders[3].given = options.backupFolderGiven;
  // A restore or repair drops the database's and the backup folder from the check, and keeps the
  // configuration's only when the command line named it; otherwise its path may still be replaced
  // by the ini's in ReadIniDefaults.
  if (options.repair || !options.restore.isEmpty()) {
    // Nothing is recorded anew: only what the run hands the engine.
    folders.resize(options.configGiven ? 2 : 1);
    for (SetupFolder& folder : folders) folder.recorded = false;
  }
  return SetupFoldersRefusal(folders);
}

namespace {

// The terminal's settings before echo was turned off for the password,
// which a signal that ends the helper at the prompt puts back: written before
// the handler is installed, only read by it.
termios echoing{};
// EchoOff sizes its array of saved actions by this list and pairs the two by index, so a signal
// added here is both caught and put back without further changes.
constexpr int kPromptEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Only async-signal-safe calls: the terminal's echo back, then the signal's
// default action, which ends the helper by it as the handler returns.
extern "C" void EchoBackAndEnd(int signal) {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &echoing);
  // The signal being handled is blocked until the handler returns, so the raise below stays
  // pending until then and meets the default action set here. The parent process thus sees a
  // helper ended by the signal, not one that exited by itself.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

// Echo off on the terminal while the guard lives; a Ctrl+C (or a closed
// terminal) at the prompt gives the terminal its echo back before the
// helper ends.
class EchoOff {
 public:
  // REQUIRES: echoing already filled by tcgetattr. The handlers go in before echo is turned off;
  // the other way round, a Ctrl+C between the two steps would leave the user's terminal silent.
  EchoOff() {
    termios quiet = echoing;
    // Only the echo goes. The terminal still hands over whole lines, so backspace works while the
    // password is typed.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (std::size_t i = 0; i < std::size(kPromptEndingSignals); ++i) {
      struct sigaction handler {};
      handler.sa_handler = EchoBackAndEnd;
      sigemptyset(&handler.sa_mask);
      handler.sa_flags = SA_RESTART;
      ::sigaction(kPromptEndingSignals[i], nullptr, &before_[i]);
      // A signal the helper was started to ignore stays ignored, as SIGHUP is under nohup. Its
      // action is saved all the same, so the destructor can treat every entry alike.
      if (before_[i].sa_handler != SIG_IGN) ::sigaction(kPromptEndingSignals[i], &handler, nullptr);
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Undoes the constructor in reverse: echo comes back while the handlers are still in place, so a
  // signal between the steps finds the terminal covered.
  ~EchoOff() {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &echoing);
    for (std::size_t i = 0; i < std::size(kPromptEndingSignals); ++i)
      ::sigaction(kPromptEndingSignals[i], &before_[i], nullptr);
  }
  // A copy would put the terminal and the signal actions back a second time, at a moment nobody
  // expects.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct sigaction before_[std::size(kPromptEndingSignals)] {};
};

// The first line of standard input, its line end ("\n" or "\r\n") taken
// off and nothing else; read a byte at a time, so nothing after it is taken.
// Echo is off while a terminal types it. False when it is longer than any
// password.
bool ReadPasswordLine(QByteArray& line) {
  // In bytes, 65536, and a "\r" before the line end counts too. A line of exactly 65536 bytes
  // followed by "\n" passes; one byte more is refused.
  constexpr qsizetype kLongest = 64 * 1024;
  // tcgetattr fills echoing here, before the EchoOff that depends on it. When input is a pipe or a
  // file, or the settings cannot be read, there is no prompt and the terminal is left alone.
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &echoing) == 0;
  std::optional<EchoOff> quiet;
  if (terminal) {
    quiet.emplace();
    // The prompt goes to stderr, so it does not mix with output that is redirected from stdout.
    std::fputs("Login password: ", stderr);
    std::fflush(stderr);
  }
  bool fits = true;
  for (char byte = 0;;) {
    const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    // The end of input, or a read error, closes the line just as "\n" does, and what came before
    // it counts: input "abc" without a line end gives the password "abc".
    if (count <= 0 || byte == '\n') break;
    if (line.size() == kLongest) {
      fits = false;
      break;
    }
    line += byte;
  }
  // The guard is ended by hand so that echo is back before anything else happens. The Enter the
  // user typed was not echoed, hence the line break printed here.
  if (terminal) {
    quiet.reset();
    std::fputs("\n", stderr);
  }
  // "abc\r\n" arrives here as "abc\r" and becomes "abc". Just one "\r" is taken off, and spaces
  // stay, since they may belong to the password.
  if (line.endsWith('\r')) line.chop(1);
  return fits;
}

}  // namespace

// Settles on one source for the password and puts it in options.loginPassword. When no way was
// used, the field stays empty, which lets ReadIniDefaults fill it from the ini. An empty
// --login-password never gets here, because ParseArguments refuses it.
QString TakeLoginPassword(Options& options) {
  // Asks whether the variable is set, not whether it holds text: an empty one still counts as a
  // way, and is refused below with words of its own.
  const bool fromEnvironment = qEnvironmentVariableIsSet(kPasswordVariable);
  QStringList ways;
  if (options.passwordArgument) ways << QStringLiteral("--login-password");
  if (options.passwordStdin) ways << QStringLiteral("--login-password-stdin");
  if (fromEnvironment) ways << QString::fromLatin1(kPasswordVariable);
  if (ways.size() > 1)
    return QStringLiteral("the password is given %1 ways at once (%2): give it one way only")
        .arg(QString::number(ways.size()), ways.join(QStringLiteral(", ")));
  if (fromEnvironment) {
    options.loginPassword = qEnvironmentVariable(kPasswordVariable);
    // Nothing the helper starts inherits it.
    qunsetenv(kPasswordVariable);
    if (options.loginPassword.isEmpty())
      return QStringLiteral("the environment variable %1 is set but empty: put the password in it, or unset it")
          .arg(QString::fromLatin1(kPasswordVariable));
  } else if (options.passwordStdin) {
    QByteArray line;
    if (!ReadPasswordLine(line))
      return QStringLiteral("the first line of standard input (--login-password-stdin) is longer than any password");
    options.loginPassword = QString::fromLocal8Bit(line);
    // Also catches input that ends at once, such as /dev/null, where not a single byte was read.
    if (options.loginPassword.isEmpty())
      return QStringLiteral("--login-password-stdin read an empty password: give it on the first line of standard "
                            "input");
  }
  return QString();
}

namespace {

void SayFailure(const QString& message) { std::fprintf(stderr, "tarnley-setup: %s\n", message.toLocal8Bit().constData()); }

// What the run that holds the data folder is ("the set-up"), for the words
// said when the folder went away; and whether they were said.
QString heldBy;
bool goneSaid = false;

// The deleted case has to come first: the name of a deleted folder may be a link by now, and
// HeldFolderGone looks up no new place for it. The texts are filled by one arg call with all
// values together, so a folder name that itself contains "%2" is not filled in again.
QString FolderGoneMessage(const FolderGone& gone, const QString& run) {
  if (gone.deleted)
    return QStringLiteral("the data folder %1 was deleted while %2 ran: %2 did not finish, and nothing of the folder "
                          "is left. Nothing was written under the name %1 since: whatever is there now is not %2's "
                          "work, and was left as it is. %3")
        .arg(gone.name, run,
             run == QStringLiteral("the set-up")
                 ? QStringLiteral("To make the database, run the same command again with a data folder of its own")
                 : QStringLiteral("Nothing is left there for %1 to work on").arg(run));
  const QString now = gone.now.isEmpty() ? QStringLiteral("elsewhere (where could not be told)") : gone.now;
  if (gone.relinked)
    return QStringLiteral("the data folder %1, a link, was pointed at another folder while %2 ran: the folder %2 "
                          "worked in is %3. Nothing was written in the folder %1 leads to now; %2 went on in %3, and "
                          "did not finish. Point %1 back at %3, then run the same command again to finish %2")
        .arg(gone.name, run, now);
  return QStringLiteral("the data folder %1 was moved away while %2 ran: it is now %3. Nothing was written under the "
                        "name %1 since; %2 went on in the folder moved, and did not finish. Move that folder back "
                        "to %1 (first moving away whatever is at that name now), then run the same command again "
                        "to finish %2")
      .arg(gone.name, run, now);
}

}  // namespace

// Returns 0 while the held folder is still at its name, or when none is held, else 1, the exit
// code to end with. The message is printed on the first call only; later calls give the code
// alone, so one cause is not told twice.
int FailIfFolderGone() {
  const FolderGone gone = HeldFolderGone();
  if (!gone.gone) return 0;
  if (!goneSaid) SayFailure(FolderGoneMessage(gone, heldBy));
  goneSaid = true;
  return 1;
}

// For a command that cannot be carried out as given: exit code 2 and a pointer to the usage. With
// the data folder gone, the message is dropped and the code is 1.
int Refuse(const QString& message) {
  if (const int code = FailIfFolderGone(); code != 0) return code;
  std::fprintf(stderr, "tarnley-setup: %s\n(tarnley-setup --help shows the usage)\n", message.toLocal8Bit().constData());
  return 2;
}

// For a run that went wrong: exit code 1 without the usage hint. main may call it twice for one
// error, once for a full disk and once for an unfinished set-up, so it must not end the process
// itself.
int Fail(const QString& message) {
  if (const int code = FailIfFolderGone(); code != 0) return code;
  SayFailure(message);
  return 1;
}

// Stops the whole process at the named step until something sends it SIGCONT. Without the
// variable, no named step matches and the call does nothing.
void PauseForTests(const char* step) {
  if (qEnvironmentVariable("TARNLEY_SETUP_TEST_SEAM_PAUSE_AT") == QLatin1String(step)) ::raise(SIGSTOP);
}

// Made absolute from the current directory on each call, so the process must not change directory
// between calls. From /srv, "a/../stock/" gives /srv/stock. Symbolic links are not followed.
QString DataFolderOf(const Options& options) { return QDir::cleanPath(QDir(options.dataFolder).absolutePath()); }

QString IniPath(const QString& dataFolder) { return dataFolder + QStringLiteral("/Tarnley Stock Database.ini"); }

// An absolute path ignores base and is only cleaned, so resolving a result again changes nothing.
// main counts on that when it resolves options.config after ReadIniDefaults may have done so
// already.
QString Resolve(const QString& base, const QString& path) {
  return QDir::cleanPath(QDir::isRelativePath(path) ? QDir(base).absoluteFilePath(path) : path);
}

// Fills in what the command line left open, so the order of precedence is command line, ini,
// default. It needs TakeLoginPassword to have run, or the ini's password would be taken where
// another was given.
QString ReadIniDefaults(Options& options) {
  const QString dataFolder = DataFolderOf(options);
  const QString iniPath = IniPath(dataFolder);
  const auto read = [&iniPath](const char* key) {
    return ReadIniString(iniPath, QStringLiteral("DB"), QString::fromLatin1(key));
  };
  // An empty or absent entry in the ini leaves the default standing. The flag is needed here
  // because the field may hold a default; the login fields further down are judged by being empty.
  if (!options.configGiven) {
    if (const QString config = read("ConfigLocation"); !config.isEmpty()) options.config = config;
  }
  if (!options.databaseGiven) {
    if (const QString database = read("Database"); !database.isEmpty()) options.database = database;
  }
  // The login the program makes: once the Administrator's password is
  // changed and written to the ini, the helper logs in with it too.
  if (options.loginUser.isEmpty()) options.loginUser = read("LoginUser");
  if (options.loginPassword.isEmpty()) options.loginPassword = read("LoginPassword");
  // A relative ConfigLocation counts from the data folder, not from the current directory. The
  // full path is written back into options for the steps that follow.
  options.config = Resolve(dataFolder, options.config);
  if (!QFileInfo(options.config).isDir()) return QStringLiteral("there is no configuration folder %1").arg(options.config);
  return QString();
}

QString RestoreCommand(const Options& options, const QString& backup) {
  return SetupRestoreCommand(DataFolderOf(options), backup);
}

// Returns 0 when the run may go on, else the exit code to end with. The lock belongs to the caller
// and must live as long as the work does, because its destructor closes the descriptor. A missing
// folder also gives 0, with nothing locked.
int LockDataFolder(HelperLock& lock, const QString& dataFolder, const QString& run) {
  // No run of the helper works on a folder that is not there.
  if (!QFileInfo(dataFolder).isDir()) return 0;
  QString error;
  switch (lock.Take(dataFolder, error)) {
    case HelperLock::Outcome::Held:
      // Without /proc the run still stops where it finds the name no
      // longer leads to its folder (HeldFolderGone answers either way).
      lock.ReachThrough();
      // FolderGoneMessage puts these words in its sentences and compares them with "the set-up" to
      // choose its advice, so a set-up has to pass exactly that text.
      heldBy = run;
      return 0;
    case HelperLock::Outcome::Busy:
      return Fail(QStringLiteral("another run of the setup helper is working on the data folder %1 (a set-up, a "
                                 "restore or a repair); nothing was changed. Wait until it has finished, then run "
                                 "this command again")
                      .arg(dataFolder));
    case HelperLock::Outcome::Failed:
      break;
  }
  return Fail(QStringLiteral("%1; nothing was changed").arg(error));
}

}  // namespace tarnley::setup
