// What the setup helper's runs ask of the engine alike: the session, the
// configuration's listing of the database, the program's backup store and
// its newest backup, the program's tables, and the set-up's mark beside a
// database.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "quillbase.h"
#include "setup_options.h"
#include "setup_unfinished.h"

namespace tarnley::setup {

// The engine's codes for a lock that could not be had (a table's or
// database's, or a row's) and for a privilege the login user lacks.
constexpr std::int32_t kCannotLock = 300;
constexpr std::int32_t kCannotLockRow = 1005;
constexpr std::int32_t kNoPrivilege = 503;
// The engine's codes for a restore that failed, and for data that could
// not be uncompressed.
constexpr std::int32_t kRestoreFailed = 1301;
constexpr std::int32_t kUncompressFailed = 1201;

// The Administrator's password in a new configuration.
inline constexpr char kNewConfigurationPassword[] = "WrenHollow";

// Starts the engine on the configuration folder and logs the default session
// in as the administrator the options name.
quillbase::TQLXSession& OpenSession(const Options& options);

// The engine's configuration file in the configuration folder of options.
QString ConfigurationFile(const Options& options);

// Where the configuration file of options is missing (its folder deleted or
// emptied) while the data folder's ini names it and the database's folder
// holds its catalog: that nothing lists the database, that nothing was done
// ("repaired"), and the set-up command that makes a new configuration
// listing it, keeping every file of it. Empty otherwise. Asked before any
// session, which would make an empty configuration there.
QString LostConfigurationRefusal(const Options& options, const QString& done);

// Whether the configuration (of the session open) lists the database, and
// the folder it lists for it.
bool ListedDatabase(const QString& database, QString& folder);

// The tables the schema script creates, in its order.
QStringList ProgramTables();

// The tables the catalog of the database open under alias lists, by name.
std::vector<std::string> ListedTables(const char* alias);

// The program's tables that tables lacks.
QStringList MissingProgramTables(const std::vector<std::string>& tables);

// The program's backup store, which the program makes at its first start.
QString BackupStoreName();

// The folder of the program's backup store; empty when the configuration
// (of the session open) has no such store.
QString BackupStoreFolder();

// The way back for a database the repair cannot mend: a restore of its
// newest backup by name and time; or that there is none to restore.
QString RestoreWayBack(const Options& options);

// After what a repair could not keep, what can still bring it back, and
// what its restore undoes.
QString LostWayBack(const Options& options);

// Whether the mark is one of an unfinished set-up of the database in the
// configuration.
bool IsSetupOf(const UnfinishedSetup& mark, const Options& options);

// A mark in a database's folder, and whether it is this set-up's to
// finish: one of this database in this configuration, or one that cannot
// be read, which only a set-up of this folder can have left.
struct MarkIn {
  MarkFound found = MarkFound::None;
  UnfinishedSetup mark;
  bool ours = false;
};
MarkIn ReadMark(const QString& folder, const Options& options);

// What a set-up run again does beside the mark in folder, and its command.
Finish FinishIn(const QString& folder, const Options& options);

// The command that finishes the set-up whose mark is in folder, and what it
// does: the mark's own command, or for a mark that cannot be read the one
// the data folder's ini gives.
QString FinishingAdvice(const QString& folder, const Options& options, const QString& lineBreak);

}  // namespace tarnley::setup
