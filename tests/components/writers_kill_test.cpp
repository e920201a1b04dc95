// Kill trials of several writing processes: four child processes, each with
// its own runtime and session on one configuration, write one table on disk
// (an Integer key, a VARCHAR with an index, a CLOB and an update counter)
// through the database component. Each writes rows of its own and updates
// a few rows all of them share, one statement at a time in autocommit or a
// few in a transaction, so row and table locks meet across the processes.
// The test drives them in rounds over their pipes: every writer gets a run
// of operations, noting each in its progress file as it starts and ends,
// and the test waits for the answers. In one round one writer, given a long
// run, dies by SIGKILL once one to three of the others answered, and the
// others go on for a few rounds; or all four die at once, as soon as one of
// them finished a short run and was given a long one. Then every process
// ends, and a fresh one opens the table, repairing it when the open asks
// for it, and finds:
// - every row of an operation reported committed, whole, once; none of an
//   operation that failed;
// - the operation in flight at a kill wholly there or wholly absent;
// - a shared row's counter equal to the updates committed on it (and those
//   in flight that stayed), its other columns those of one update;
// - every index and every look-up by key agreeing with the scan, and the
//   table verifying clean.
//
// Trials: QLX_KILL_TRIALS, else 100 with QLX_FULL_TRIALS=1, else 5, of each
// of the two kinds (one writer killed, all four killed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "component_fixture.h"

namespace quillbase::testing {
namespace {

using qlx::testing::ChildProcess;
using qlx::testing::TempFolder;

constexpr int kWriters = 4;
constexpr int kSharedRows = 5;
constexpr int kMaxOwnRows = 30;
// A writer's own keys start at its number times this.
constexpr int kKeySpan = 100000;
constexpr int kRoundsAfterKill = 3;
const std::string kInterrupted =
    "There is an error in the metadata for the table T (A write operation did not complete and "
    "a repair is required)";

int TrialCount() {
  if (const char* count = std::getenv("QLX_KILL_TRIALS")) return std::max(1, std::atoi(count));
  if (const char* full = std::getenv("QLX_FULL_TRIALS"); full && std::string(full) == "1")
    return 100;
  return 5;
}

// ----- The writers ---------------------------------------------------------------------------

// In a child: its runtime, session and database component.
struct WriterSide {
  std::unique_ptr<TQLXRuntime> runtime;
  std::unique_ptr<TQLXDatabase> database;
  std::string progress;
};

// Statements of a transaction are separated by this in an operation, and
// operations by the other in a "run" command.
constexpr char kStatementBreak = '\t';
constexpr char kOperationBreak = '\x1e';

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// One operation: "sql TEXT" (a statement in autocommit) or "txn TEXTS" (the
// statements in one transaction of every table). Throws the engine's
// refusal with the work undone.
void RunOperation(TQLXDatabase& database, const std::string& operation) {
  const std::string body = operation.substr(4);
  if (operation.rfind("sql ", 0) == 0) {
    database.Execute(body);
    return;
  }
  database.StartTransaction();
  try {
    for (const std::string& statement : Split(body, kStatementBreak)) database.Execute(statement);
    database.Commit();
  } catch (...) {
    if (database.InTransaction()) database.Rollback();
    throw;
  }
}

// The writer's progress file: "start k", then "done k" or "fail k <message>"
// for its operation k, each line written whole before the next step (a
// kill loses nothing the system was given).
void Note(const std::string& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Commands (one line each, answered "ok" or "fail <message>"):
//   open NAME          the session NAME on the folder's configuration; W0
//                      makes the database "D" first
//   sql TEXT           one statement in autocommit
//   run FIRST OPS      the operations in order, numbered from FIRST, noted in
//                      the progress file PROGRESS_NAME; stops at the first
//                      the engine refuses
//   end                closes everything
std::string ServeWriter(WriterSide& side, const std::string& folder, const std::string& command) {
  const std::size_t space = command.find(' ');
  const std::string verb = command.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : command.substr(space + 1);
  try {
    if (verb == "open") {
      side.runtime = std::make_unique<TQLXRuntime>();
      TQLXEngineSettings settings = DefaultEngine()->Settings();
      settings.ConfigPath = folder + "/config";
      DefaultEngine()->SetSettings(settings);
      TQLXSession& session = *DefaultSession();
      session.SetSessionName(rest);
      UseAdministrator(session);
      session.Open();
      if (rest == "W0") session.Execute("CREATE DATABASE \"D\" PATH '" + folder + "/D'");
      side.database = std::make_unique<TQLXDatabase>(&session);
      side.database->SetDatabaseName("Work");
      side.database->SetDatabase("D");
      side.database->Open();
      side.progress = folder + "/progress_" + rest;
    } else if (verb == "sql") {
      side.database->Execute(rest);
    } else if (verb == "run") {
      const std::size_t gap = rest.find(' ');
      int number = std::stoi(rest.substr(0, gap));
      for (const std::string& operation : Split(rest.substr(gap + 1), kOperationBreak)) {
        Note(side.progress, "start " + std::to_string(number));
        try {
          RunOperation(*side.database, operation);
        } catch (const std::exception& error) {
          Note(side.progress, "fail " + std::to_string(number) + " " + OneLine(error.what()));
          break;
        }
        Note(side.progress, "done " + std::to_string(number));
        ++number;
      }
    } else if (verb == "end") {
      side.database.reset();
      side.runtime.reset();
    } else {
      return "fail unknown command " + verb;
    }
  } catch (const std::exception& error) {
    return "fail " + OneLine(error.what());
  }
  return "ok";
}

// ----- What the writers did --------------------------------------------------------------------

struct RowImage {
  std::string n;
  std::optional<std::string> c;
  int cnt = 0;
  bool operator==(const RowImage&) const = default;
};
using Model = std::map<int, RowImage>;

std::string Describe(const std::optional<RowImage>& image) {
  if (!image) return "none";
  return "N=" + image->n + " C " + (image->c ? std::to_string(image->c->size()) : "NULL") +
         " CNT " + std::to_string(image->cnt);
}

// A change a statement makes to one row: a row of the writer's own put or
// erased, or a shared row updated (its counter goes up by one).
struct Change {
  enum Kind { kPut, kErase, kShared } kind;
  int key;
  RowImage image;
};

struct Statement {
  std::string sql;
  std::vector<Change> changes;
};

struct Operation {
  int round = 0;
  bool transaction = false;
  std::vector<Statement> statements;
  std::string Command() const {
    std::string text = transaction ? "txn " : "sql ";
    for (std::size_t i = 0; i < statements.size(); ++i)
      text += (i > 0 ? std::string(1, kStatementBreak) : std::string()) + statements[i].sql;
    return text;
  }
};

std::string Literal(const std::optional<std::string>& text) {
  return text ? "'" + *text + "'" : "NULL";
}

std::string InitialName(int key) { return "shared" + std::to_string(key); }

// What the test knows of one writer: its rows after every operation it
// noted done, and as the operations given to it since would leave them.
class WriterModel {
 public:
  WriterModel(int number, std::uint32_t seed) : number_(number), random_(seed) {}

  // The next operation: one statement, or two to four in a transaction;
  // the writer's rows as the operations given before and each statement
  // leave them decide the next.
  Operation Next(int round) {
    Operation op;
    op.round = round;
    op.transaction = random_() % 10 < 3;
    Model& working = planned_;
    const int count = op.transaction ? 2 + static_cast<int>(random_() % 3) : 1;
    for (int i = 0; i < count; ++i) {
      Statement statement = NextStatement(working);
      for (const Change& change : statement.changes) ApplyOwn(working, change);
      op.statements.push_back(std::move(statement));
    }
    return op;
  }

  static void ApplyOwn(Model& rows, const Change& change) {
    if (change.kind == Change::kPut) rows[change.key] = change.image;
    if (change.kind == Change::kErase) rows.erase(change.key);
  }
  void Committed(const Operation& op) {
    for (const Statement& statement : op.statements)
      for (const Change& change : statement.changes) ApplyOwn(rows_, change);
  }
  // The operations given are all settled.
  void Settled() { planned_ = rows_; }
  const Model& Rows() const { return rows_; }
  int Number() const { return number_; }

 private:
  RowImage NewImage() {
    ++seq_;
    std::string n = std::string(1, static_cast<char>('a' + random_() % 26)) + "w" +
                    std::to_string(number_) + "s" + std::to_string(seq_);
    std::optional<std::string> c;
    const std::uint32_t kind = random_() % 10;
    if (kind > 0) {
      // From a few bytes to several blocks.
      const std::uint32_t length = kind < 4 ? random_() % 40 : kind < 8 ? random_() % 3000 : 3000 + random_() % 9000;
      c = std::string(length, static_cast<char>('a' + seq_ % 26)) + "#" + n;
    }
    return {n, c, 0};
  }
  std::vector<int> PickLive(const Model& rows, std::size_t count) {
    std::vector<int> keys;
    for (const auto& entry : rows) keys.push_back(entry.first);
    std::shuffle(keys.begin(), keys.end(), random_);
    keys.resize(std::min(count, keys.size()));
    return keys;
  }
  static std::string KeyList(const std::vector<int>& keys) {
    std::string text;
    for (int key : keys) text += (text.empty() ? "" : ", ") + std::to_string(key);
    return text;
  }

  Statement NextStatement(const Model& rows) {
    const std::uint32_t choice = random_() % 100;
    const std::size_t several = 1 + random_() % 3;
    Statement statement;
    if (rows.empty() || (choice < 35 && static_cast<int>(rows.size()) < kMaxOwnRows)) {
      statement.sql = "INSERT INTO T (K, N, C, CNT) VALUES ";
      for (std::size_t i = 0; i < several; ++i) {
        const int key = (number_ + 1) * kKeySpan + ++lastKey_;
        const RowImage image = NewImage();
        statement.sql += (i > 0 ? ", (" : "(") + std::to_string(key) + ", '" + image.n + "', " +
                         Literal(image.c) + ", 0)";
        statement.changes.push_back({Change::kPut, key, image});
      }
    } else if (choice < 60) {
      const std::vector<int> keys = PickLive(rows, several);
      RowImage image = NewImage();
      statement.sql = "UPDATE T SET N = '" + image.n + "', C = " + Literal(image.c) +
                      " WHERE K IN (" + KeyList(keys) + ")";
      for (int key : keys) statement.changes.push_back({Change::kPut, key, image});
    } else if (choice < 75) {
      const std::vector<int> keys = PickLive(rows, several);
      statement.sql = "DELETE FROM T WHERE K IN (" + KeyList(keys) + ")";
      for (int key : keys) statement.changes.push_back({Change::kErase, key, {}});
    } else {
      const int key = 1 + static_cast<int>(random_() % kSharedRows);
      RowImage image = NewImage();
      statement.sql = "UPDATE T SET N = '" + image.n + "', C = " + Literal(image.c) +
                      ", CNT = CNT + 1 WHERE K = " + std::to_string(key);
      statement.changes.push_back({Change::kShared, key, image});
    }
    return statement;
  }

  int number_;
  std::mt19937 random_;
  Model rows_;
  Model planned_;
  int lastKey_ = 0;
  int seq_ = 0;
};

// The updates of the shared rows: those committed, and the operations in
// flight when their writers died.
struct SharedLog {
  struct Write {
    int round;
    RowImage image;  // the operation's last image of the row
    int updates;     // the operation's updates of the row
  };
  std::map<int, std::vector<Write>> committed;
  std::map<int, std::vector<Write>> inFlight;

  static std::map<int, Write> WritesOf(const Operation& op) {
    std::map<int, Write> writes;
    for (const Statement& statement : op.statements)
      for (const Change& change : statement.changes)
        if (change.kind == Change::kShared) {
          Write& write = writes.try_emplace(change.key, Write{op.round, {}, 0}).first->second;
          write.image = change.image;
          ++write.updates;
        }
    return writes;
  }
  void Add(std::map<int, std::vector<Write>>& into, const Operation& op) {
    for (const auto& [key, write] : WritesOf(op)) into[key].push_back(write);
  }
};

// ----- The table as a fresh process finds it ------------------------------------------------

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

RowImage ImageOf(TQLXDataSet& data) {
  RowImage image;
  image.n = data.FieldByName("N").AsString();
  if (!data.FieldByName("C").IsNull()) image.c = data.FieldByName("C").AsString();
  image.cnt = static_cast<int>(data.FieldByName("CNT").AsInteger());
  return image;
}

struct Found {
  bool refused = false;
  Model rows;
};

// Opens the table in a new runtime (repairing it when the open asks for it),
// reads it by scan, checks every index and every key look-up against the
// scan and verifies it. keys: the keys to look up besides those found.
Found ReadBack(const std::string& folder, const std::set<int>& keys) {
  Found found;
  TQLXRuntime runtime;
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = folder + "/config";
  DefaultEngine()->SetSettings(settings);
  TQLXSession& session = *DefaultSession();
  session.SetSessionName("Check");
  UseAdministrator(session);
  TQLXDatabase database(&session);
  database.SetDatabaseName("Check");
  database.SetDatabase("D");
  // VERIFY and REPAIR need the maintain privilege on the table.
  database.Execute("GRANT MAINTAIN ON TABLE T TO Administrator");
  std::string message;
  if (ErrorCodeOf([&] { database.Execute("SELECT COUNT(*) FROM T"); }, &message) != 0) {
    EXPECT_EQ(message, kInterrupted);
    found.refused = true;
    std::vector<std::string> kept;
    database.SetOnLogMessage([&kept](const std::string& line) { kept.push_back(line); });
    database.Execute("REPAIR TABLE T");
    database.SetOnLogMessage(nullptr);
    for (const std::string& line : kept)
      if (line.find("was kept in the") != std::string::npos) ADD_FAILURE() << "the repair removed a row: " << line;
  }

  TQLXQuery scan;
  scan.SetDatabaseName("Check");
  scan.SetSQLText("SELECT K, N, C, CNT FROM T");
  scan.Open();
  for (scan.First(); !scan.Eof(); scan.Next()) {
    const int key = static_cast<int>(scan.FieldByName("K").AsInteger());
    EXPECT_TRUE(found.rows.emplace(key, ImageOf(scan)).second) << "key " << key << " twice";
  }
  scan.Close();

  std::vector<int> scanned;
  for (const auto& entry : found.rows) scanned.push_back(entry.first);
  TQLXTable table;
  table.SetDatabaseName("Check");
  table.SetTableName("T");
  std::vector<std::string> indexes;
  for (const TQLXIndexDef& index : table.IndexDefs()) indexes.push_back(index.Name);
  EXPECT_EQ(indexes.size(), 2u);
  for (const std::string& index : indexes) {
    table.SetIndexName(index);
    table.Open();
    std::vector<int> walked;
    for (table.First(); !table.Eof(); table.Next()) {
      const int key = static_cast<int>(table.FieldByName("K").AsInteger());
      walked.push_back(key);
      auto row = found.rows.find(key);
      if (row != found.rows.end()) {
        EXPECT_EQ(ImageOf(table), row->second) << "index " << index << " key " << key;
      }
    }
    table.Close();
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, scanned) << "index " << index;
  }

  std::set<int> lookUp = keys;
  lookUp.insert(scanned.begin(), scanned.end());
  TQLXQuery byKey;
  byKey.SetDatabaseName("Check");
  byKey.SetSQLText("SELECT K, N, C, CNT FROM T WHERE K = :K");
  for (int key : lookUp) {
    TQLXParam& param = byKey.ParamByName("K");
    param.DataType = TQLXFieldType::ftInteger;
    param.Value = static_cast<std::int64_t>(key);
    byKey.Open();
    std::vector<RowImage> images;
    for (byKey.First(); !byKey.Eof(); byKey.Next()) images.push_back(ImageOf(byKey));
    byKey.Close();
    auto row = found.rows.find(key);
    if (row == found.rows.end()) {
      EXPECT_TRUE(images.empty()) << "key " << key << " found by key, not by the scan";
    } else {
      EXPECT_EQ(images, std::vector<RowImage>{row->second}) << "key " << key;
    }
    if (!found.rows.empty() && row != found.rows.end()) {
      // The index on N leads to the row too.
      TQLXQuery byName;
      byName.SetDatabaseName("Check");
      byName.SetSQLText("SELECT K FROM T WHERE N = " + Quoted(row->second.n));
      byName.Open();
      bool there = false;
      for (byName.First(); !byName.Eof(); byName.Next())
        there = there || byName.FieldByName("K").AsInteger() == key;
      EXPECT_TRUE(there) << "key " << key << " not found by its N " << row->second.n;
    }
  }

  TQLXQuery verify;
  verify.SetDatabaseName("Check");
  verify.SetSQLText("VERIFY TABLE T");
  verify.ExecSQL();
  EXPECT_FALSE(verify.VerifyResult()) << "the table verifies damaged";
  return found;
}

// ----- A trial ------------------------------------------------------------------------------

enum class Kill { kOneWriter, kAllWriters };

struct Tally {
  int whole = 0;
  int repairedWhole = 0;
  int torn = 0;   // a row part of one version, part of another (the CLOB)
  int other = 0;  // anything else
  int inFlight = 0;
  int committed = 0, failed = 0;
};

// The table and its shared rows, as commands to the first writer.
std::vector<std::string> SchemaCommands() {
  std::vector<std::string> commands = {
      "sql CREATE TABLE T (K INTEGER NOT NULL, N VARCHAR(20), C CLOB, CNT INTEGER, "
      "PRIMARY KEY (K))",
      "sql CREATE INDEX BYN ON T (N)"};
  for (int key = 1; key <= kSharedRows; ++key)
    commands.push_back("sql INSERT INTO T VALUES (" + std::to_string(key) + ", '" + InitialName(key) +
                       "', NULL, 0)");
  return commands;
}

// What the rows found must be. Classifies a mismatch as torn when every row
// that differs has its N from one of its allowed versions.
class Expectation {
 public:
  // rows: the allowed versions of each key (none allowed: absent).
  void Allow(int key, std::optional<RowImage> image) { allowed_[key].push_back(std::move(image)); }
  std::set<int> Keys() const {
    std::set<int> keys;
    for (const auto& entry : allowed_) keys.insert(entry.first);
    return keys;
  }
  // The mismatches of found rows against the allowed versions.
  std::vector<std::string> Mismatches(const Model& found, bool& tornOnly) const {
    std::vector<std::string> lines;
    tornOnly = true;
    std::set<int> keys = Keys();
    for (const auto& entry : found) keys.insert(entry.first);
    for (int key : keys) {
      auto at = found.find(key);
      const std::optional<RowImage> image =
          at == found.end() ? std::nullopt : std::optional<RowImage>(at->second);
      auto allowed = allowed_.find(key);
      if (allowed == allowed_.end()) {
        lines.push_back("key " + std::to_string(key) + " found, never written: " + Describe(image));
        tornOnly = false;
        continue;
      }
      const std::vector<std::optional<RowImage>>& versions = allowed->second;
      if (std::find(versions.begin(), versions.end(), image) != versions.end()) continue;
      std::string text = "key " + std::to_string(key) + " found " + Describe(image) + ", allowed";
      bool nameMatches = false;
      for (const std::optional<RowImage>& version : versions) {
        text += " | " + Describe(version);
        nameMatches = nameMatches || (image && version && version->n == image->n);
      }
      tornOnly = tornOnly && nameMatches;
      lines.push_back(text);
    }
    return lines;
  }

 private:
  std::map<int, std::vector<std::optional<RowImage>>> allowed_;
};

// The rows each writer's own operations allow, and the shared rows.
Expectation Expect(const std::vector<WriterModel>& writers,
                   const std::vector<std::optional<Operation>>& inFlight, const SharedLog& shared) {
  Expectation expectation;
  for (const WriterModel& writer : writers) {
    std::vector<Model> versions{writer.Rows()};
    if (const std::optional<Operation>& op = inFlight[static_cast<std::size_t>(writer.Number())]) {
      Model with = writer.Rows();
      for (const Statement& statement : op->statements)
        for (const Change& change : statement.changes) WriterModel::ApplyOwn(with, change);
      versions.push_back(with);
    }
    std::set<int> keys;
    for (const Model& version : versions)
      for (const auto& entry : version) keys.insert(entry.first);
    for (int key : keys)
      for (const Model& version : versions) {
        auto at = version.find(key);
        expectation.Allow(key, at == version.end() ? std::nullopt : std::optional<RowImage>(at->second));
      }
  }
  for (int key = 1; key <= kSharedRows; ++key) {
    // The counter: every committed update, and any of the updates in flight.
    int count = 0;
    int lastRound = -1;
    auto committed = shared.committed.find(key);
    if (committed != shared.committed.end())
      for (const SharedLog::Write& write : committed->second) {
        count += write.updates;
        lastRound = std::max(lastRound, write.round);
      }
    std::vector<SharedLog::Write> candidates;
    if (committed != shared.committed.end())
      for (const SharedLog::Write& write : committed->second)
        if (write.round == lastRound) candidates.push_back(write);
    std::vector<int> extra{0};
    auto flying = shared.inFlight.find(key);
    if (flying != shared.inFlight.end())
      for (const SharedLog::Write& write : flying->second) {
        const std::size_t n = extra.size();
        for (std::size_t i = 0; i < n; ++i) extra.push_back(extra[i] + write.updates);
        if (write.round >= lastRound) candidates.push_back(write);
      }
    if (lastRound < 0) candidates.push_back({-1, {InitialName(key), std::nullopt, 0}, 0});
    std::set<int> counts;
    for (int more : extra) counts.insert(count + more);
    for (const SharedLog::Write& write : candidates)
      for (int cnt : counts) expectation.Allow(key, RowImage{write.image.n, write.image.c, cnt});
  }
  return expectation;
}

// The progress file's word on each operation: started, done or failed.
enum class Progress { kStarted, kDone, kFailed };
std::map<int, Progress> ReadProgress(const std::string& file) {
  std::map<int, Progress> progress;
  std::ifstream in(file);
  std::string word;
  int number = 0;
  std::string restOfLine;
  while (in >> word >> number) {
    std::getline(in, restOfLine);
    progress[number] = word == "start" ? Progress::kStarted : word == "done" ? Progress::kDone : Progress::kFailed;
  }
  return progress;
}

struct Batch {
  int first = 0;
  std::vector<Operation> operations;
  std::string Command() const {
    std::string text = "run " + std::to_string(first) + " ";
    for (std::size_t i = 0; i < operations.size(); ++i)
      text += (i > 0 ? std::string(1, kOperationBreak) : std::string()) + operations[i].Command();
    return text;
  }
};

// The failures the running test has had so far.
int FailuresSoFar() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

void RunTrial(Kill kill, std::mt19937& random, int trial, Tally& tally) {
  const int failuresBefore = FailuresSoFar();
  TempFolder folder;
  std::filesystem::create_directory(folder / "config");
  std::filesystem::create_directory(folder / "D");
  const std::string path = folder.Path();
  std::vector<std::unique_ptr<ChildProcess>> children;
  std::vector<WriterModel> writers;
  for (int w = 0; w < kWriters; ++w) {
    auto side = std::make_shared<WriterSide>();
    children.push_back(std::make_unique<ChildProcess>(
        [side, path](const std::string& command) { return ServeWriter(*side, path, command); }));
    writers.emplace_back(w, static_cast<std::uint32_t>(random()));
  }
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(children[static_cast<std::size_t>(w)]->Ask("open W" + std::to_string(w)), "ok");
    if (w == 0) {
      for (const std::string& command : SchemaCommands()) ASSERT_EQ(children[0]->Ask(command), "ok");
    }
  }

  const int killRound = 1 + static_cast<int>(random() % 6);
  // The writer killed alone; when all four are, the one whose short run
  // times the kill: once it answered, it is given a long run too and all
  // four die at once.
  const int victim = static_cast<int>(random() % kWriters);
  // The kill comes once this many of the others answered.
  const int answersBefore = kill == Kill::kAllWriters ? 1 : 1 + static_cast<int>(random() % (kWriters - 1));
  SharedLog shared;
  std::vector<bool> alive(kWriters, true);
  std::vector<int> nextNumber(kWriters, 1);
  std::vector<std::optional<Operation>> inFlight(kWriters);
  // What the progress file says of the batch; killed: its writer died.
  const auto settle = [&](int w, const Batch& batch, bool killed) {
    WriterModel& writer = writers[static_cast<std::size_t>(w)];
    const std::map<int, Progress> progress = ReadProgress(path + "/progress_W" + std::to_string(w));
    for (std::size_t i = 0; i < batch.operations.size(); ++i) {
      const Operation& op = batch.operations[i];
      auto at = progress.find(batch.first + static_cast<int>(i));
      if (at != progress.end() && at->second == Progress::kDone) {
        writer.Committed(op);
        shared.Add(shared.committed, op);
        ++tally.committed;
        continue;
      }
      if (at != progress.end() && at->second == Progress::kFailed) {
        ++tally.failed;
      } else if (at != progress.end() && killed) {
        inFlight[static_cast<std::size_t>(w)] = op;
        shared.Add(shared.inFlight, op);
        ++tally.inFlight;
      } else if (!killed) {
        ADD_FAILURE() << "writer " << w << " answered with operation " << batch.first + i << " not run";
      }
      break;
    }
    writer.Settled();
  };
  const int lastRound = killRound + (kill == Kill::kOneWriter ? kRoundsAfterKill : 0);
  for (int round = 0; round <= lastRound; ++round) {
    std::vector<int> doomed;
    if (round == killRound) {
      for (int w = 0; w < kWriters; ++w)
        if ((kill == Kill::kAllWriters) != (w == victim)) doomed.push_back(w);
    }
    const auto isDoomed = [&doomed](int w) { return std::find(doomed.begin(), doomed.end(), w) != doomed.end(); };
    std::vector<std::optional<Batch>> sent(kWriters);
    // A writer about to be killed gets a longer run, to be caught in it.
    const auto send = [&](int w, int round) {
      const auto at = static_cast<std::size_t>(w);
      const int count = 1 + static_cast<int>(random() % (isDoomed(w) ? 24 : 4));
      Batch batch;
      batch.first = nextNumber[at];
      for (int i = 0; i < count; ++i) batch.operations.push_back(writers[at].Next(round));
      nextNumber[at] += count;
      children[at]->Send(batch.Command());
      sent[at] = std::move(batch);
    };
    for (int w = 0; w < kWriters; ++w)
      if (alive[static_cast<std::size_t>(w)]) send(w, round);
    int answered = 0;
    const auto killDoomed = [&] {
      if (kill == Kill::kAllWriters) {
        doomed.push_back(victim);
        send(victim, round);
      }
      for (int w : doomed) children[static_cast<std::size_t>(w)]->Kill();
      for (int w : doomed) {
        const auto at = static_cast<std::size_t>(w);
        // An answer the writer gave before it died still comes.
        const std::string answer = children[at]->Receive();
        settle(w, *sent[at], answer == "EOF");
        alive[at] = false;
      }
      doomed.clear();
    };
    for (int w = 0; w < kWriters; ++w) {
      const auto at = static_cast<std::size_t>(w);
      if (!sent[at]) continue;
      if (!doomed.empty() && answered == answersBefore) killDoomed();
      // The doomed are settled by their kill.
      if (!alive[at] || isDoomed(w)) continue;
      const std::string answer = children[at]->Receive();
      EXPECT_EQ(answer, "ok") << "writer " << w;
      settle(w, *sent[at], false);
      ++answered;
    }
    if (!doomed.empty()) killDoomed();
  }
  for (int w = 0; w < kWriters; ++w) {
    if (alive[static_cast<std::size_t>(w)]) {
      EXPECT_EQ(children[static_cast<std::size_t>(w)]->Ask("end"), "ok");
    }
  }
  children.clear();

  const Expectation expectation = Expect(writers, inFlight, shared);
  SCOPED_TRACE("trial " + std::to_string(trial) +
               (kill == Kill::kAllWriters ? ", all killed" : ", writer " + std::to_string(victim) + " killed") +
               " in round " + std::to_string(killRound));
  const Found found = ReadBack(path, expectation.Keys());
  bool tornOnly = true;
  const std::vector<std::string> mismatches = expectation.Mismatches(found.rows, tornOnly);
  for (const std::string& line : mismatches)
    ADD_FAILURE() << line << (found.refused ? " (after the repair)" : " (the table opened clean)");
  if (!mismatches.empty()) {
    ++(tornOnly ? tally.torn : tally.other);
  } else if (FailuresSoFar() > failuresBefore) {
    ++tally.other;
  } else {
    ++(found.refused ? tally.repairedWhole : tally.whole);
  }
}

void RunTrials(Kill kill, std::uint32_t seed, const char* what) {
  const int trials = TrialCount();
  std::mt19937 random(seed);
  Tally tally;
  for (int trial = 0; trial < trials; ++trial) {
    RunTrial(kill, random, trial, tally);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::printf(
      "%s: %d trials (seed %u): whole %d, repaired and whole %d, a row part old part new %d, "
      "anything else %d; operations committed %d, refused %d, in flight at a kill %d\n",
      what, trials, seed, tally.whole, tally.repairedWhole, tally.torn, tally.other,
      tally.committed, tally.failed, tally.inFlight);
}

TEST(WritersKillTrial, OneOfFourWritersKilledLeavesEveryCommittedRowWholeOnce) {
  RunTrials(Kill::kOneWriter, 20261216, "one of four writers killed");
}

TEST(WritersKillTrial, AllFourWritersKilledAtOnceLeaveEveryCommittedRowWholeOnce) {
  RunTrials(Kill::kAllWriters, 20261217, "all four writers killed");
}

}  // namespace
}  // namespace quillbase::testing

