// The definitions of databases, users, roles, jobs and stores built from the
// parse trees of their CREATE and ALTER statements, with the defaults the
// statements leave to the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config_test_root.h"
#include "qlxdatetime.h"
#include "qlxdbcontainer.h"
#include "qlxerrorcodes.h"
#include "qlxexprdump.h"
#include "qlxjob.h"
#include "qlxstmteval.h"
#include "qlxstore.h"
#include "validate_test_schema.h"

namespace qlx {
namespace {

// Each test turns SQL text into a parse tree, hands its root to a statement evaluator that fills a
// configuration object, and reads that object's fields back. The fixture owns the parser, the
// evaluator and one slot for the current statement, so a tree must be used before the next one is
// parsed. Tests pass the same object through several statements on purpose: what an earlier
// statement set shows which fields a later one resets and which it leaves alone.
class Builders : public ::testing::Test {
 protected:
  // The statement's tree; kept until the next one.
  TQLXExprToken& Parse(const std::string& sql) {
    statement_ = std::make_unique<testing_validate::TValidateTestExpr>(
        parser_, schema_, "statement", TQLXParseEntry::Statement, TQLXParseFlags{0xC40});
    statement_->SetText(sql);
    statement_->Prepare();
    return *statement_->Root();
  }
  std::unique_ptr<TQLXStore> NewStore() {
    // The downcast needs a raw pointer, so release() gives up ownership and the new unique_ptr
    // takes it at once; the test then frees the store. The cast is unchecked and relies on
    // Stores() making TQLXStore objects.
    return std::unique_ptr<TQLXStore>(static_cast<TQLXStore*>(
        config_.root->Stores().NewOwnedMember(config_.root->SystemUser()).release()));
  }
  std::unique_ptr<TQLXJob> NewJob() {
    return std::unique_ptr<TQLXJob>(
        static_cast<TQLXJob*>(config_.root->Jobs().NewMember().release()));
  }

  testing::ConfigFixture config_;
  TQLXStatementEvaluator evaluator_{csAnsi, true};
  TQLXExprParser parser_;
  testing_validate::TTestSchema schema_;
  // Declared last so that it is destroyed first, while the parser and schema it was built with
  // still exist.
  std::unique_ptr<testing_validate::TValidateTestExpr> statement_;
};

TEST_F(Builders, ARemoteStoreGetsTheDefaultsOfWhatItLeavesOut) {
  // Must come before the build: the statement names no signature, and the store is expected to end
  // up with this one.
  config_.root->SetDefaultStoreSignature(TQLXSecretText("engine signature"));
  const std::string remote =
      "CREATE STORE s AS REMOTE HOST 'backup.example' SERVICE 'qlx' USER u PASSWORD 'pw' "
      "STORE far";
  std::unique_ptr<TQLXStore> store = NewStore();
  evaluator_.BuildStoreDefinition(*store, Parse(remote));
  EXPECT_EQ(store->StoreType(), STORE_TYPE_REMOTE);
  EXPECT_EQ(store->Host(), "backup.example");
  EXPECT_EQ(store->Address(), "");
  EXPECT_EQ(store->Service(), "qlx");
  // The statement names a HOST and a SERVICE, so their alternatives stay unset: an empty address
  // and port 0.
  EXPECT_EQ(store->Port(), 0);
  EXPECT_EQ(store->UserName(), "u");
  EXPECT_EQ(store->RemoteStore(), "far");
  EXPECT_EQ(store->Signature().Reveal(), "engine signature");
  EXPECT_FALSE(store->Encrypted());
  EXPECT_EQ(store->Compression(), 6);
  EXPECT_EQ(store->Timeout(), 180);
  EXPECT_FALSE(store->Ping());
  EXPECT_EQ(store->PingInterval(), 60);

  // PING below 30 seconds is raised to 30; the clauses given are taken.
  for (const auto& [ping, interval] : {std::pair{"10", 30}, std::pair{"45", 45}}) {
    SCOPED_TRACE(ping);
    evaluator_.BuildStoreDefinition(
        *store, Parse(remote + " ENCRYPTED COMPRESSION 2 TIMEOUT 20 PING " + ping +
                      " DESCRIPTION 'offsite'"));
    EXPECT_TRUE(store->Encrypted());
    EXPECT_EQ(store->Compression(), 2);
    EXPECT_EQ(store->Timeout(), 20);
    EXPECT_TRUE(store->Ping());
    // The same store goes through all the builds, so its interval moves from the default 60 to 30
    // (from PING 10) and then to 45.
    EXPECT_EQ(store->PingInterval(), interval);
    EXPECT_EQ(store->Description(), "offsite");
  }

  // ALTER goes through the same builder as CREATE. It has no DESCRIPTION clause, so the text set
  // in the loop above must survive the change of type.
  evaluator_.BuildStoreDefinition(*store, Parse("ALTER STORE s AS LOCAL PATH '/backups'"));
  EXPECT_EQ(store->StoreType(), STORE_TYPE_LOCAL);
  EXPECT_EQ(store->Path(), "/backups");
  EXPECT_EQ(store->Description(), "offsite");
}

TEST_F(Builders, DatabasesUsersAndRolesTakeTheirClauses) {
  std::unique_ptr<TQLXDatabaseContainer> database(static_cast<TQLXDatabaseContainer*>(
      config_.root->Databases().NewOwnedMember(config_.root->SystemUser()).release()));
  evaluator_.BuildDatabaseDefinition(
      *database, Parse("CREATE DATABASE d PATH '/data/d' ENCRYPTED CATALOG DESCRIPTION 'x'"));
  EXPECT_FALSE(database->InMemory());
  EXPECT_EQ(database->Path(), "/data/d");
  EXPECT_TRUE(database->EncryptedCatalog());
  // IN MEMORY replaces the earlier PATH, so "/data/d" must be cleared, while clauses that are
  // simply absent change nothing.
  evaluator_.BuildDatabaseDefinition(*database, Parse("ALTER DATABASE d IN MEMORY"));
  EXPECT_TRUE(database->InMemory());
  EXPECT_EQ(database->Path(), "");
  EXPECT_TRUE(database->EncryptedCatalog());  // left as it was
  EXPECT_EQ(database->Description(), "x");

  TQLXUser* user = config_.AddUser("u");
  evaluator_.BuildUserDefinition(
      *user, Parse("ALTER USER u PASSWORD 'New one 2' DESCRIPTION 'clerk' ATTRIBUTES 'a=1'"));
  EXPECT_TRUE(user->CheckLogin(TQLXSecretText("New one 2")));
  EXPECT_EQ(user->Description(), "clerk");
  EXPECT_EQ(user->Attributes(), "a=1");
  try {
    evaluator_.BuildUserDefinition(*user, Parse("ALTER USER u PASSWORD ''"));
    // ADD_FAILURE records the failure without throwing, so the catch below sees only what the
    // builder throws.
    ADD_FAILURE() << "a blank password was taken";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecMetadata);
    EXPECT_NE(e.ErrorMsg().find("The user password cannot be blank"), std::string::npos);
  }

  TQLXRole* role = config_.AddRole("r");
  // The role goes through the builder for description and attributes alone; with no DESCRIPTION
  // clause, its description stays empty.
  evaluator_.BuildDescriptionAndAttributes(*role, Parse("ALTER ROLE r ATTRIBUTES 'k=v'"));
  EXPECT_EQ(role->Description(), "");
  EXPECT_EQ(role->Attributes(), "k=v");
}

TEST_F(Builders, AJobTakesItsScheduleWholeAndItsQuotedBody) {
  // Added before any job is built, because RUN AS looks the name up among the existing users.
  TQLXUser* user = config_.AddUser("runner");
  // Inside a quoted SQL name a doubled quote stands for one, so this job is called nightly "copy".
  const std::string head = "CREATE JOB \"nightly \"\"copy\"\"\" RUN AS runner FROM DATE "
                           "'2024-01-01' TO DATE '2024-12-31' ";
  const std::string tail = " BETWEEN TIME '01:00:00' AND TIME '02:00:00' BEGIN END";
  const struct {
    const char* Schedule;
    Int32 Type;
    const char* Days;
    const char* Months;
    Int32 Interval;
    Int32 DayNumber;
    const char* DayOfMonth;
  } cases[] = {
      {"DAILY", JOB_SCHEDULE_DAILY, "Mon, Tue, Wed, Thu, Fri, Sat, Sun", "", 0, 0, ""},
      {"WEEKLY ON Mon, Wed", JOB_SCHEDULE_WEEKLY, "Mon, Wed", "", 0, 0, ""},
      {"EVERY 3 WEEKS ON Fri", JOB_SCHEDULE_EVERY_WEEKS, "Fri", "", 3, 0, ""},
      {"MONTHLY ON DAY 5 OF Jan, Jul", JOB_SCHEDULE_MONTHLY, "", "Jan, Jul", 0, 5, ""},
      {"MONTHLY ON LAST Fri OF Dec", JOB_SCHEDULE_MONTHLY, "", "Dec", 0, 0, "Last Fri"},
      {"EVERY 2 DAYS", JOB_SCHEDULE_EVERY_DAYS, "", "", 2, 0, ""},
      // An ALTER restates the schedule: nothing of the one before is kept.
      {"ONCE", JOB_SCHEDULE_ONCE, "", "", 0, 0, ""},
  };
  // One job serves all the cases, so a leftover value fails the next row: after "Last Fri", EVERY
  // 2 DAYS must give an empty day of month, and ONCE must then bring the interval 2 back to 0.
  std::unique_ptr<TQLXJob> job = NewJob();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Schedule);
    TQLXExprToken& statement = Parse(head + c.Schedule + tail);
    evaluator_.BuildJobDefinition(*job, statement);
    EXPECT_EQ(job->ScheduleType(), c.Type);
    EXPECT_EQ(job->GetDaysText(), c.Days);
    EXPECT_EQ(job->GetMonthsText(), c.Months);
    EXPECT_EQ(job->Interval(), c.Interval);
    EXPECT_EQ(job->DayNumber(), c.DayNumber);
    EXPECT_EQ(job->GetDayOfMonthText(), c.DayOfMonth);
  }
  // The body is composed as JOB, the quoted name, a CRLF and the block from BEGIN on; the schedule
  // and RUN AS are left out. Quotes in the name stay doubled, as SQL quoting requires.
  EXPECT_EQ(job->Body().Text(), "JOB \"nightly \"\"copy\"\"\"\r\nBEGIN END");
  // Compares pointers: the job must refer to the very user object added above, not just to an
  // equal name.
  EXPECT_EQ(job->GetRunAsUser(), user);
  EXPECT_EQ(job->Category(), "");
  Date from;
  EncodeDateValue({2024, 1, 1}, from, false);
  EXPECT_EQ(job->StartDate(), from);

  try {
    evaluator_.BuildJobDefinition(
        *job, Parse("CREATE JOB j RUN AS nobody FROM DATE '2024-01-01' TO DATE '2024-12-31' "
                    "ONCE" + tail));
    ADD_FAILURE() << "an unknown user was taken";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecDoesNotExist);
  }
}

}  // namespace
}  // namespace qlx
