// Datasets of two processes on one table: row locks of Edit, Post, Cancel and
// Close, the optimistic protocol, bookmarks of rows the other process
// deleted, and a large BLOB read back by the other process.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "dataset_fixture.h"

namespace quillbase::testing {
namespace {

using qlx::testing::ChildProcess;
using qlx::testing::TempFolder;

// The child's runtime, database and dataset on Items, driven by commands.
struct DataSetChildSide {
  // The open command fills these in declaration order, and end clears them in reverse: the dataset
  // goes before its database, and the runtime last.
  std::unique_ptr<TQLXRuntime> runtime;
  std::unique_ptr<TQLXDatabase> database;
  std::unique_ptr<TQLXDataSet> items;
};

// Turns the outcome of a command into text, the form in which the parent compares it. Success
// passes the call's own answer through. A lock conflict on Items becomes exactly "error 1005"; the
// same code with another message keeps that message, so that a comparison with "error 1005" fails
// and shows the text.
std::string AnswerOrError(const std::function<std::string()>& call) {
  try {
    return call();
  } catch (const EQLXError& error) {
    // The code, and the message's start for a lock conflict.
    if (error.ErrorCode() == 1005 &&
        error.ErrorMsg().rfind("Cannot lock the row in the table Items", 0) != 0)
      return "error 1005 with " + error.ErrorMsg();
    return "error " + std::to_string(error.ErrorCode());
  } catch (const std::exception& error) {
    return std::string("failure ") + error.what();
  }
}

class DataSetProcessTest : public ::testing::Test {
 protected:
  // The child is constructed in the initialiser list, before the body makes this side's runtime,
  // and each side makes a runtime of its own. The command handler captures the path and the shared
  // side by value, so it does not depend on this object's members. It needs folder_ and side_ to
  // be initialised before child_.
  DataSetProcessTest()
      : side_(std::make_shared<DataSetChildSide>()), child_([side = side_, path = folder_.Path()](const std::string& command) {
          return AnswerOrError([&]() -> std::string {
            DataSetChildSide& s = *side;
            if (command == "open") {
              s.runtime = std::make_unique<TQLXRuntime>();
              TQLXSession& session = UseConfiguration(path);
              TQLXSessionOptions options = session.Options();
              // The parent sets the same two values, so that a conflict is reported on either side
              // after the same few attempts.
              options.RecordLockRetryCount = 2;
              options.RecordLockWaitTime = 10;
              session.SetOptions(options);
              s.database = std::make_unique<TQLXDatabase>();
              s.database->SetDatabaseName("Stock");
              s.database->SetDatabase("Stock");
              s.database->Open();
              s.items = std::make_unique<TQLXDataSet>();
              OpenTable(*s.items, *s.database, "Items");
              return "open";
            }
            if (command == "edit") {
              // Refresh and First put the child on the current contents of the row with Id 1, the
              // row the parent edits right after opening.
              s.items->Refresh();
              s.items->First();
              s.items->Edit();
              return "editing";
            }
            // The state travels as its number, to be compared with kBrowse and kEdit, which are
            // built the same way.
            if (command == "state") return std::to_string(static_cast<int>(s.items->State()));
            if (command == "cancel") {
              s.items->Cancel();
              return "cancelled";
            }
            if (command == "qty") {
              s.items->Refresh();
              s.items->First();
              return std::to_string(s.items->FieldByName("Qty").AsInteger());
            }
            if (command == "delete") {
              s.items->Refresh();
              s.items->First();
              s.items->Delete();
              return "deleted";
            }
            if (command == "notes") {
              s.items->Refresh();
              s.items->First();
              std::string notes = s.items->FieldByName("Notes").AsString();
              // The shift binds tighter than the comparison, so the size is compared with 1048576.
              // A wrong size skips the byte loop.
              bool same = notes.size() == 1 << 20;
              for (std::size_t i = 0; same && i < notes.size(); ++i)
                same = notes[i] == static_cast<char>(i * 7 + 3);
              return same ? "same" : "differs " + std::to_string(notes.size());
            }
            if (command == "end") {
              s.items.reset();
              s.database.reset();
              s.runtime.reset();
              return "ended";
            }
            return "unknown";
          });
        }) {
    runtime_ = std::make_unique<TQLXRuntime>();
    TQLXSession& session = UseConfiguration(folder_.Path());
    TQLXSessionOptions options = session.Options();
    options.RecordLockRetryCount = 2;
    options.RecordLockWaitTime = 10;
    session.SetOptions(options);
    std::filesystem::create_directory(folder_.Path() + "/stock");
    AddDatabase(session, "Stock", folder_.Path() + "/stock");
    database_.SetDatabaseName("Stock");
    database_.SetDatabase("Stock");
    database_.Execute("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Qty INTEGER, Notes CLOB)");
    // Row 1 is the one the tests edit and delete; row 2 is left over for the bookmark that must
    // survive.
    database_.Execute("INSERT INTO Items VALUES (1, 10, 'x')");
    database_.Execute("INSERT INTO Items VALUES (2, 20, 'y')");
    OpenTable(items_, database_, "Items");
    // Asked last, because the child's open needs the registered database and the Items table made
    // above.
    EXPECT_EQ(child_.Ask("open"), "open");
  }
  // The child lets go of its dataset, database and runtime while the folder and this side's
  // runtime still exist. The members then go in reverse order of declaration, folder_ last.
  ~DataSetProcessTest() override {
    child_.Ask("end");
    items_.Close();
  }

  // Dataset, database and session are closed in turn so that the new protocol is set on a closed
  // session, then the database and a new cursor are opened under it. This changes the parent's
  // side only; the child keeps the protocol it opened with.
  void UseOptimisticLocks() {
    items_.Close();
    database_.Close();
    TQLXSession& session = *DefaultSession();
    session.Close();
    TQLXSessionOptions options = session.Options();
    options.RecordLockProtocol = TQLXRecordLockProtocol::lpOptimistic;
    session.SetOptions(options);
    database_.Open();
    OpenTable(items_, database_, "Items");
  }

  TempFolder folder_;
  std::shared_ptr<DataSetChildSide> side_;
  ChildProcess child_;
  std::unique_ptr<TQLXRuntime> runtime_;
  TQLXDatabase database_;
  TQLXDataSet items_;
};

const std::string kBrowse = std::to_string(static_cast<int>(TQLXDataSetState::dsBrowse));
const std::string kEdit = std::to_string(static_cast<int>(TQLXDataSetState::dsEdit));

TEST_F(DataSetProcessTest, EditLocksTheRowUntilPostAndTheOtherProcessThenReadsAndEdits) {
  items_.Edit();
  EXPECT_EQ(child_.Ask("edit"), "error 1005");
  // The refused Edit must leave the child's dataset browsing, not half way into an edit.
  EXPECT_EQ(child_.Ask("state"), kBrowse);
  items_.FieldByName("Qty").SetAsInteger(11);
  items_.Post();
  EXPECT_EQ(child_.Ask("qty"), "11");
  // The same command that failed before Post now succeeds, which shows that Post released the row.
  EXPECT_EQ(child_.Ask("edit"), "editing");
  EXPECT_EQ(child_.Ask("state"), kEdit);
  EXPECT_EQ(child_.Ask("cancel"), "cancelled");
}

TEST_F(DataSetProcessTest, CancelAndCloseWhileEditingReleaseTheLock) {
  items_.Edit();
  EXPECT_EQ(child_.Ask("edit"), "error 1005");
  items_.Cancel();
  EXPECT_EQ(child_.Ask("edit"), "editing");
  EXPECT_EQ(child_.Ask("cancel"), "cancelled");
  // The child has cancelled its own edit just before; otherwise this Edit would meet the child's
  // lock. The second round repeats the check with Close in place of Cancel.
  items_.Edit();
  EXPECT_EQ(child_.Ask("edit"), "error 1005");
  items_.Close();
  EXPECT_EQ(child_.Ask("edit"), "editing");
  EXPECT_EQ(child_.Ask("cancel"), "cancelled");
}

TEST_F(DataSetProcessTest, UnderTheOptimisticProtocolNothingIsLockedUntilPost) {
  UseOptimisticLocks();
  items_.Edit();
  // Both sides now edit row 1 at once, which the first test shows to be impossible when the
  // parent's Edit takes a lock.
  EXPECT_EQ(child_.Ask("edit"), "editing");
  // The child has to give up its edit before the parent posts, as Post does need the row.
  EXPECT_EQ(child_.Ask("cancel"), "cancelled");
  items_.FieldByName("Qty").SetAsInteger(12);
  items_.Post();
  EXPECT_EQ(child_.Ask("qty"), "12");
}

TEST_F(DataSetProcessTest, ABookmarkOfARowTheOtherProcessDeletedIsNotValid) {
  const TQLXBookmark first = items_.GetBookmark();
  items_.Next();
  const TQLXBookmark second = items_.GetBookmark();
  // Checked before the delete as well, so that the later false answer can only come from the row's
  // removal.
  EXPECT_TRUE(items_.BookmarkValid(first));
  EXPECT_EQ(child_.Ask("delete"), "deleted");
  items_.Refresh();
  // Two rows less the deleted one. The dataset stood on row 2, whose bookmark must stay valid.
  EXPECT_EQ(items_.RecordCount(), 1);
  EXPECT_FALSE(items_.BookmarkValid(first));
  EXPECT_TRUE(items_.BookmarkValid(second));
}

TEST_F(DataSetProcessTest, AMegabyteWrittenAndPostedReadsBackInTheOtherProcess) {
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  items_.Edit();
  {
    // The inner block destroys the writer before Post. The megabyte goes in 16 writes of 65536
    // bytes, each of which must report its full length.
    auto writer = items_.CreateBlobStream(items_.FieldByName("Notes"), TQLXBlobStreamMode::bmWrite);
    for (std::size_t at = 0; at < data.size(); at += 65536)
      EXPECT_EQ(writer->Write(data.data() + at, 65536), 65536);
  }
  items_.Post();
  EXPECT_EQ(child_.Ask("notes"), "same");
}

}  // namespace
}  // namespace quillbase::testing
