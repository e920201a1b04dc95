// Row locks between two processes: a forked child runs a session of its own
// on the same table files and answers one line per command.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "rowlock_session.h"

namespace qlx::testing {
namespace {

// The child's side: "open", "insert N", "lock ROW VERSION COUNT", "update ROW
// VERSION N", "unlock ROW", "begin", "commit". Answers "OK [values]" or the
// error code.
class ChildSession {
 public:
  explicit ChildSession(std::string folder) : folder_(std::move(folder)) {}

  std::string Run(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    try {
      if (verb == "open") {
        session_ = std::make_unique<RowLockSession>(files_, folder_, false);
        return "OK";
      }
      RowLockSession::Row row;
      if (verb == "insert") {
        Int32 n = 0;
        in >> n;
        row = session_->Insert(n);
        return "OK " + std::to_string(row.number) + " " + std::to_string(row.version) + " " +
               std::to_string(row.updateCount);
      }
      if (verb == "lock") {
        in >> row.number >> row.version >> row.updateCount;
        return session_->LockForWrite(cursor_, row, false) ? "OK" : "OK already";
      }
      if (verb == "update") {
        Int32 n = 0;
        in >> row.number >> row.version >> n;
        return "OK " + std::to_string(session_->Update(row, n));
      }
      if (verb == "unlock") {
        in >> row.number;
        session_->Manager().UnlockRow(row.number);
        return "OK";
      }
      if (verb == "begin") {
        session_->Manager().BeginTableTransaction();
        return "OK";
      }
      if (verb == "commit") {
        session_->Manager().CommitTableTransaction();
        return "OK";
      }
    } catch (const EQLXException& e) {
      return std::to_string(e.ErrorCode());
    }
    return "unknown " + verb;
  }

 private:
  std::string folder_;
  RowLockOSFileManager files_;
  std::unique_ptr<RowLockSession> session_;
  TQLXHandleObject cursor_;
};

class RowLocksBetweenProcesses : public ::testing::Test {
 protected:
  RowLocksBetweenProcesses()
      : child([state = std::make_shared<ChildSession>(folder.Path())](const std::string& command) {
          return state->Run(command);
        }) {}

  void SetUp() override {
    // The child was forked before any file of the test was opened.
    parent = std::make_unique<RowLockSession>(files, folder.Path(), true);
    ASSERT_EQ(child.Ask("open"), "OK");
  }

  Int32 LockError(const RowLockSession::Row& row) {
    try {
      parent->LockForWrite(cursor, row, false);
    } catch (const EQLXException& e) {
      return e.ErrorCode();
    }
    return 0;
  }
  static std::string LockCommand(const RowLockSession::Row& row) {
    return "lock " + std::to_string(row.number) + " " + std::to_string(row.version) + " " +
           std::to_string(row.updateCount);
  }

  TempFolder folder;
  ChildProcess child;
  RowLockOSFileManager files;
  std::unique_ptr<RowLockSession> parent;
  TQLXHandleObject cursor;
};

TEST_F(RowLocksBetweenProcesses, ARowTheOtherProcessHoldsFailsAfterOneTryWithoutSleeping) {
  const RowLockSession::Row row = parent->Insert(1);
  ASSERT_EQ(child.Ask(LockCommand(row)), "OK");
  SleepCounter counter;
  EXPECT_EQ(LockError(row), ecCannotLockRow);
  EXPECT_EQ(counter.sleeps, 0);
  parent->Host().settings.RecordLockRetryCount = 2;
  EXPECT_EQ(LockError(row), ecCannotLockRow);
  EXPECT_EQ(counter.sleeps, 2);
  ASSERT_EQ(child.Ask("unlock " + std::to_string(row.number)), "OK");
  EXPECT_EQ(LockError(row), 0);
  // The child now meets the parent's lock.
  EXPECT_EQ(child.Ask(LockCommand(row)), "1005");
}

TEST_F(RowLocksBetweenProcesses, RowsTheOtherProcessWroteInATransactionStayLockedUntilCommit) {
  const RowLockSession::Row row = parent->Insert(1);
  ASSERT_EQ(child.Ask("begin"), "OK");
  ASSERT_EQ(child.Ask(LockCommand(row)), "OK");
  const std::string updated =
      child.Ask("update " + std::to_string(row.number) + " " + std::to_string(row.version) + " 5");
  ASSERT_EQ(updated.rfind("OK ", 0), 0u) << updated;
  ASSERT_EQ(child.Ask("unlock " + std::to_string(row.number)), "OK");
  const std::string inserted = child.Ask("insert 7");
  ASSERT_EQ(inserted.rfind("OK ", 0), 0u) << inserted;
  RowLockSession::Row insertedRow;
  std::istringstream(inserted.substr(3)) >> insertedRow.number >> insertedRow.version >>
      insertedRow.updateCount;

  RowLockSession::Row now = row;
  now.updateCount = std::stoi(updated.substr(3));
  EXPECT_EQ(LockError(now), ecCannotLockRow);
  EXPECT_EQ(LockError(insertedRow), ecCannotLockRow);
  ASSERT_EQ(child.Ask("commit"), "OK");
  EXPECT_EQ(LockError(now), 0);
  EXPECT_EQ(LockError(insertedRow), 0);
}

// A statement over many rows first tries one lock over every row; the row the
// other process holds still stops it with 1005 after the retries, and it
// goes through once that lock is let go.
TEST_F(RowLocksBetweenProcesses, AStatementMeetsARowTheOtherProcessHoldsAfterTheRetries) {
  std::vector<RowLockSession::Row> rows;
  for (Int32 i = 0; i < 20; ++i) rows.push_back(parent->Insert(i));
  ASSERT_EQ(child.Ask(LockCommand(rows[12])), "OK");
  parent->Host().settings.RecordLockRetryCount = 2;
  SleepCounter counter;
  try {
    // A copy: the rows the rolled-back statement rewrote are as they were.
    std::vector<RowLockSession::Row> attempt = rows;
    parent->UpdateAsStatement(cursor, attempt, 5);
    FAIL() << "the statement passed the row the other process holds";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecCannotLockRow);
  }
  EXPECT_EQ(counter.sleeps, 2);
  ASSERT_EQ(child.Ask("unlock " + std::to_string(rows[12].number)), "OK");
  std::vector<RowLockSession::Row> now = rows;
  parent->UpdateAsStatement(cursor, now, 6);
  // Nothing stays locked: the child takes any row.
  EXPECT_EQ(child.Ask(LockCommand(now[3])), "OK");
}

}  // namespace
}  // namespace qlx::testing
