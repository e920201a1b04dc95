/*
 * Tests the event log through sessions that each build a configuration root, a log object, a lock
 * manager and a log manager over one file manager. Events go in through Append and come back
 * oldest first through ReadAll, so most checks compare whole lists of descriptions. The tests on
 * memory files check the layout itself: a 4-byte header naming the slot for the next event, then
 * slots of fixed size. Those on real files cover permissions and several processes or threads
 * appending at once. In these, the sessions share nothing but the files or the file manager, so
 * the order of events has to come from the log's own locking.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxlockable.h"
#include "qlxlockmgr.h"
#include "qlxlogmgr.h"
#include "qlxmemfilemgr.h"
#include "qlxosfilemgr.h"
#include "qlxrequest.h"
#include "unprivileged_files.h"

namespace qlx {
namespace {

using testing::ChildProcess;
using testing::TempFolder;
using testing::UnprivilegedFileAccess;

// Gaps inside the range (8), codes past its end (10001) and negative codes must all fall back to
// "None". The loop then counts the named codes, so an entry added or lost anywhere changes the
// total.
TEST(RequestName, KnownCodesAndEverythingElseNone) {
  EXPECT_EQ(GetRequestName(4), "Logout from Session");
  EXPECT_EQ(GetRequestName(0), "None");
  EXPECT_EQ(GetRequestName(8), "None");
  EXPECT_EQ(GetRequestName(80), "Grant Privilege(s)");
  EXPECT_EQ(GetRequestName(303), "Get Server Date/Time");
  EXPECT_EQ(GetRequestName(10000), "User-Defined Request");
  EXPECT_EQ(GetRequestName(10001), "None");
  EXPECT_EQ(GetRequestName(-1), "None");
  int named = 0;
  for (Int32 code = 1; code <= 10000; ++code) named += GetRequestName(code) != "None";
  EXPECT_EQ(named, 191);  // the table's 192 codes, "None" itself being code 0
}

// The configuration root: it gives the log its character set.
class TestConfig : public TQLXLockableConfigObject {
 public:
  // The null parent makes this object the root. The character set is fixed at construction and
  // decides the record size: 512 bytes in ANSI, 1,024 in Unicode.
  explicit TestConfig(Int32 characterSet)
      : TQLXLockableConfigObject(nullptr), characterSet_(characterSet) {
    SetName("QLXConfig");
  }
  Int32 GetCharacterSet() const override { return characterSet_; }
  std::string GetTypeName() const override { return "configuration"; }

 private:
  Int32 characterSet_;
};

// Keeps the session slot in the object itself. Since each LogSession has a lock manager of its
// own, sessions in one process do not overwrite each other's slot number.
class LogLockManager : public TQLXLockManager {
 public:
  using TQLXLockManager::TQLXLockManager;
  Int32 GetSessionSlot() const override { return slot_; }
  void SetSessionSlot(Int32 slot) override { slot_ = slot; }

 private:
  Int32 slot_ = 0;
};

// One session's view of a configuration's log.
struct LogSession {
  // The lock file is named and opened before the log, because the log manager works through this
  // lock manager. The file manager is only referred to and must outlive the session.
  LogSession(TQLXFileManager& files, const std::string& folder, Int32 characterSet,
             Int32 maxSize = DEFAULT_MAX_LOG_FILE_SIZE)
      : config(characterSet), log(&config), locks(&config, &files), logs(&log, &files, &locks) {
    log.SetName("QLXConfig");
    locks.SetLockFileName(folder + "/QLXConfig.QLXLck");
    locks.Open();
    logs.SetLogFileName(folder + "/QLXConfig.QLXLog");
    logs.SetMaxFileSize(maxSize);
    logs.Open();
  }
  // Builds a fresh event for each call, so nothing set for one event carries over into the next.
  void Append(const std::string& description, Int32 requestCode = 1) {
    TQLXLogEvent event(&logs);
    event.Description = description;
    event.RequestCode = requestCode;
    logs.WriteEvent(event);
  }
  // Every event, oldest first.
  std::vector<TQLXLogEvent> ReadAll() {
    // One event object is refilled by each read and copied into the list. The reads have to stay
    // between BeginRead and EndRead.
    std::vector<TQLXLogEvent> events;
    TQLXLogEvent event(&logs);
    logs.BeginRead();
    for (bool more = logs.ReadFirstEvent(event); more; more = logs.ReadNextEvent(event))
      events.push_back(event);
    logs.EndRead();
    return events;
  }
  std::vector<std::string> Descriptions() {
    std::vector<std::string> texts;
    for (const auto& e : ReadAll()) texts.push_back(e.Description);
    return texts;
  }

  // The order of these members matters: each is constructed with pointers to ones above it, and
  // destruction runs the other way, so the log manager goes first and the configuration last.
  TestConfig config;
  TQLXLog log;
  LogLockManager locks;
  TQLXLogManager logs;
};

// A memory file that records the size of every read that delivered records.
class CountingFile : public TQLXMemoryFile {
 public:
  // The list belongs to the file manager, which therefore has to outlive its files.
  CountingFile(TQLXFileManager* manager, std::vector<Int32>* loads)
      : TQLXMemoryFile(manager), loads_(loads) {}
  Int32 Read(void* buffer, Int32 count) override {
    const Int32 n = TQLXMemoryFile::Read(buffer, count);
    // Counts the bytes delivered, not those asked for. Reads of up to 4 bytes, such as the header
    // or an empty read at the end of the file, are left out.
    if (n > 4) loads_->push_back(n);
    return n;
  }

 private:
  std::vector<Int32>* loads_;
};

class CountingFileManager : public TQLXMemoryFileManager {
 public:
  using TQLXMemoryFileManager::TQLXMemoryFileManager;
  // Every file this manager makes reports into the same list, so a test clears the list just
  // before the reads it wants to measure.
  std::unique_ptr<TQLXFile> NewFile() override {
    return std::make_unique<CountingFile>(this, &loads);
  }
  std::vector<Int32> loads;
};

// Gives the number in the first 4 bytes of the file, read through a stream of its own and not
// through a session. Slots count from 1, so "2" after one event means that slot 2 is written next.
std::string Header(TQLXFileManager& files, const std::string& name) {
  auto s = files.OpenFileStream(name, false, false, false);
  Int32 value = 0;
  s->ReadInt32(value);
  return std::to_string(value);
}

class Log : public ::testing::Test {
 protected:
  const std::string logName_ = "cfg/QLXConfig.QLXLog";
  TQLXMemoryFileManager files_{nullptr};
};

// Opening a session and reading an empty log must leave the file at 0 bytes. The first event then
// brings it to 4 + 512 = 516.
TEST_F(Log, FirstAppendWritesTheRecordThenTheHeader) {
  LogSession session(files_, "cfg", CHARSET_ANSI);
  EXPECT_EQ(session.ReadAll().size(), 0u);
  EXPECT_EQ(files_.GetFileSize(logName_), 0);
  session.Append("Session started", 1);
  EXPECT_EQ(files_.GetFileSize(logName_), 516);
  EXPECT_EQ(Header(files_, logName_), "2");
  auto s = files_.OpenFileStream(logName_, false, false, false);
  // The first record starts right after the header, with the category at byte 4 and the request
  // code at byte 8. The variables start at other values, so a read that delivers nothing is
  // noticed.
  s->SetPosition(4);
  Int32 category = -1, request = 0;
  s->ReadInt32(category);
  s->ReadInt32(request);
  EXPECT_EQ(category, LOG_CATEGORY_INFORMATION);
  EXPECT_EQ(request, 1);
  // The append held its locks only while it ran.
  EXPECT_EQ(session.log.HeldLocks(), 0);
  EXPECT_EQ(session.log.UpdateNesting(), 0);
}

TEST_F(Log, WrapsAtTheMaximumSizeAndReadsOldestFirst) {
  // This limit leaves room for 511 slots: 4 + 511 * 512 = 261,636 bytes. Event 512 therefore goes
  // into slot 1 over event 1, and the header moves on to 2, which is also where the oldest event
  // now sits.
  LogSession session(files_, "cfg", CHARSET_ANSI, MIN_MAX_LOG_FILE_SIZE);
  for (int i = 1; i <= 512; ++i) session.Append(std::to_string(i));
  EXPECT_EQ(files_.GetFileSize(logName_), 261636);
  EXPECT_EQ(Header(files_, logName_), "2");
  std::vector<std::string> expected;
  for (int i = 2; i <= 512; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(session.Descriptions(), expected);
  // Another session of the same configuration continues where it stopped.
  LogSession other(files_, "cfg", CHARSET_ANSI, MIN_MAX_LOG_FILE_SIZE);
  // Event 513 replaces event 2 in slot 2. The first session must see this too, so it cannot rely
  // on a header it read earlier.
  other.Append("513");
  EXPECT_EQ(Header(files_, logName_), "3");
  expected.erase(expected.begin());
  expected.push_back("513");
  EXPECT_EQ(session.Descriptions(), expected);
}

TEST_F(Log, ReadsWholeRecordsInLoadsOfAtMost32KB) {
  CountingFileManager files(nullptr);
  LogSession session(files, "cfg", CHARSET_ANSI);
  for (int i = 0; i < 100; ++i) session.Append("event");
  // Drops the reads made while appending, so that only those of ReadAll are counted.
  files.loads.clear();
  EXPECT_EQ(session.ReadAll().size(), 100u);
  // 100 records come as 63 (32,256 bytes) and then the remaining 37 (18,944 bytes); no record is
  // split between two loads.
  EXPECT_EQ(files.loads, (std::vector<Int32>{63 * 512, 37 * 512}));
}

class LogEvents : public ::testing::TestWithParam<Int32> {
 protected:
  TQLXMemoryFileManager files_{nullptr};
};

// Writes an event with its text fields over their limits, then one with only a long description,
// then a short one. The last must come back whole, which shows that the long ones did not run into
// the next slot.
TEST_P(LogEvents, RoundTripIntactAndAlwaysWithinTheSlot) {
  LogSession session(files_, "cfg", GetParam());
  const Int32 charSize = CharacterSetCharSize(GetParam());
  EXPECT_EQ(session.logs.RecordSize(), 512 * charSize);

  TQLXLogEvent full(&session.logs);
  full.Category = LOG_CATEGORY_ERROR;
  full.RequestCode = 235;
  full.ErrorCode = 1011;
  full.Description = std::string(500, 'd');
  full.LogTimeStamp = Timestamp(63'900'000'000'123);
  full.Version = 20500;
  full.Build = 7;
  full.ProductType = std::string(20, 'p');
  full.User = std::string(40, 'u');
  full.Process = std::string(40, 'r');
  full.ThreadID = -5;
  full.SessionID = 42;
  full.SessionName = std::string(40, 'n');
  full.SessionDescription = std::string(80, 's');
  full.IPAddress = std::string(20, 'i');
  full.Encrypted = true;
  TQLXLogEvent plain(&session.logs);
  // The last character lies beyond the 300 that are kept, so it must not show up in the result.
  plain.Description = std::string(500, 'x') + "\xE9";
  plain.Category = 5;
  session.logs.WriteEvent(full);
  session.logs.WriteEvent(plain);
  session.Append("after");

  const auto events = session.ReadAll();
  ASSERT_EQ(events.size(), 3u);
  const TQLXLogEvent& a = events[0];
  // At their limits the fields would take 549 bytes (1,025 in Unicode): the
  // description gives up what does not fit, the other fields stay whole.
  const size_t description = charSize == 1 ? 263 : 299;
  // In ANSI the fields are 549 - 512 = 37 bytes too long, which leaves 300 - 37 = 263 characters.
  // In Unicode they are 1,025 - 1,024 = 1 byte over, and that costs one whole character: 299.
  EXPECT_EQ(a.Description, std::string(description, 'd'));
  EXPECT_EQ(a.Category, LOG_CATEGORY_ERROR);
  EXPECT_EQ(a.GetCategoryName(), "Error");
  EXPECT_EQ(a.RequestCode, 235);
  EXPECT_EQ(a.GetRequestName(), "Insert Row");
  EXPECT_EQ(a.ErrorCode, 1011);
  EXPECT_EQ(a.LogTimeStamp, Timestamp(63'900'000'000'123));
  EXPECT_EQ(a.Version, 20500);
  EXPECT_EQ(a.Build, 7);
  EXPECT_EQ(a.ProductType, std::string(10, 'p'));
  EXPECT_EQ(a.User, std::string(30, 'u'));
  EXPECT_EQ(a.Process, std::string(30, 'r'));
  EXPECT_EQ(a.ThreadID, -5);
  EXPECT_EQ(a.SessionID, 42);
  EXPECT_EQ(a.SessionName, std::string(30, 'n'));
  EXPECT_EQ(a.SessionDescription, std::string(60, 's'));
  EXPECT_EQ(a.IPAddress, std::string(16, 'i'));
  EXPECT_TRUE(a.Encrypted);
  // A long description alone is cut to its 300 characters.
  EXPECT_EQ(events[1].Description, std::string(300, 'x'));
  // Category 5 has no name, so the name is empty rather than an error.
  EXPECT_EQ(events[1].GetCategoryName(), "");
  EXPECT_EQ(events[2].Description, "after");
}

INSTANTIATE_TEST_SUITE_P(Log, LogEvents, ::testing::Values(CHARSET_ANSI, CHARSET_UNICODE));

TEST_F(Log, CorruptRecordsAndHeadersStayInsideTheFile) {
  LogSession session(files_, "cfg", CHARSET_ANSI);
  session.Append("first");
  session.Append("second");
  session.Append("third");
  {
    // The inner block drops this stream before the session reads the log again.
    auto s = files_.OpenFileStream(logName_, false, false, false);
    // Slot 1: a description count far beyond the slot.
    s->SetPosition(4 + 12);
    s->WriteInt32(0x7FFFFFFF);
    // Slot 2: a count that would end just inside slot 3.
    s->SetPosition(4 + 512 + 12);
    // The count field ends 16 bytes into the slot, leaving 496 bytes. This count of 498 points two
    // bytes past the slot but still inside the file, so a check against the file size alone would
    // accept it.
    s->WriteInt32(512 - 12 - 4 + 2);
  }
  auto events = session.ReadAll();
  ASSERT_EQ(events.size(), 3u);
  // A damaged record still counts as an event. Its description comes back empty and the time stamp
  // stored after it as zero, while the intact third record reads normally.
  EXPECT_EQ(events[0].Description, "");
  EXPECT_EQ(events[0].LogTimeStamp, Timestamp(0));
  EXPECT_EQ(events[1].Description, "");
  EXPECT_EQ(events[2].Description, "third");
  EXPECT_EQ(events[2].RequestCode, 1);

  // A header pointing far beyond the file makes the next event follow the
  // last slot instead of growing the file to the slot it names.
  {
    auto s = files_.OpenFileStream(logName_, false, false, false);
    s->WriteInt32(1'000'000'000);
  }
  session.Append("fourth");
  // The file held three slots, so the new event takes the fourth.
  EXPECT_EQ(files_.GetFileSize(logName_), 4 + 4 * 512);
  EXPECT_EQ(session.Descriptions().back(), "fourth");
}

TEST_F(Log, ReadOnlyLogRefusesAppendsBeforeAnyLock) {
  LogSession session(files_, "cfg", CHARSET_ANSI);
  session.log.SetReadOnly(true);
  try {
    session.Append("x");
    FAIL() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 101);
    EXPECT_EQ(e.ErrorMsg(),
              "There was an error updating the log QLXConfig (The file is read-only)");
  }
  // The refused append must not leave an update open behind it.
  EXPECT_EQ(session.log.UpdateNesting(), 0);
  EXPECT_EQ(session.locks.LockFileStream()->File()->LockCount(), 1);  // the session slot only
}

TEST_F(Log, ReadOnlyFileMakesTheLogReadOnly) {
  TempFolder folder;
  TQLXOSFileManager files(nullptr);
  { LogSession(files, folder.Path(), CHARSET_ANSI).Append("kept"); }
  const std::string path = folder / "QLXConfig.QLXLog";
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // Only the log refuses writing: the lock file and the folder let anyone in.
  ASSERT_EQ(::chmod((folder / "QLXConfig.QLXLck").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  // Permission bits do not hold back the superuser, so the privileges are set aside before the
  // session opens its files. Where that fails, the test would prove nothing and is skipped.
  UnprivilegedFileAccess unprivileged;
  if (!unprivileged.BitsBind()) GTEST_SKIP() << "the superuser could not set its privileges aside";
  LogSession session(files, folder.Path(), CHARSET_ANSI);
  EXPECT_FALSE(session.locks.LockFileStream()->IsReadOnly());
  EXPECT_TRUE(session.log.ReadOnly());
  EXPECT_THROW(session.Append("refused"), EQLXException);
  EXPECT_EQ(session.Descriptions(), std::vector<std::string>{"kept"});
}

// A process whose existence check ran just before another process made the
// file: every file looks missing to it.
class LateOSFileManager : public TQLXOSFileManager {
 public:
  using TQLXOSFileManager::TQLXOSFileManager;
  bool FileExists(const std::string& /*fileName*/) override { return false; }
};

// "append COUNT NAME": a fresh session appends COUNT events "NAME i" and answers OK.
ChildProcess::Handler Appender(const std::string& folder, bool late = false) {
  // Folder and flag are captured by value because the handler runs after this function has
  // returned. The session is declared after its file manager, so it ends first.
  return [folder, late](const std::string& line) -> std::string {
    std::istringstream words(line);
    std::string command, name;
    int count = 0;
    words >> command >> count >> name;
    std::unique_ptr<TQLXOSFileManager> files = late ? std::make_unique<LateOSFileManager>(nullptr)
                                                    : std::make_unique<TQLXOSFileManager>(nullptr);
    LogSession session(*files, folder, CHARSET_ANSI);
    for (int i = 0; i < count; ++i) session.Append(name + " " + std::to_string(i));
    return "OK";
  };
}

// Every event is one of the writers' and each writer's come in its order.
void ExpectAllAppended(const std::vector<std::string>& texts, int writers, int count) {
  ASSERT_EQ(texts.size(), static_cast<size_t>(writers * count));
  std::map<std::string, int> next;
  for (const std::string& text : texts) {
    const auto space = text.find(' ');
    ASSERT_NE(space, std::string::npos) << text;
    const std::string writer = text.substr(0, space);
    // A writer's counter starts at 0 when its name first appears. Events of different writers may
    // mix freely, but "p1 1" must come after "p1 0" with none of p1's numbers missing between
    // them.
    EXPECT_EQ(text.substr(space + 1), std::to_string(next[writer]++)) << writer;
  }
  EXPECT_EQ(next.size(), static_cast<size_t>(writers));
}

TEST(LogSharing, ProcessesAppendingAtOnceLoseNoEvent) {
  constexpr int kProcesses = 4, kEvents = 25;
  TempFolder folder;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i)
    children.push_back(std::make_unique<ChildProcess>(Appender(folder.Path())));
  // The log exists before the children start, so none of them creates it.
  TQLXOSFileManager files(nullptr);
  LogSession reader(files, folder.Path(), CHARSET_ANSI);
  // All commands are sent before any answer is awaited, so the processes append at the same time.
  // Waiting after each one would run them in turn and test nothing.
  for (int i = 0; i < kProcesses; ++i)
    children[i]->Send("append " + std::to_string(kEvents) + " p" + std::to_string(i));
  for (auto& child : children) EXPECT_EQ(child->Receive(), "OK");
  ExpectAllAppended(reader.Descriptions(), kProcesses, kEvents);
}

// Two processes both found the log missing; the first made it and wrote an
// event before the second opened it. The second must not make it again.
TEST(LogSharing, ProcessThatFoundTheLogMissingKeepsTheFirstEvent) {
  // The late process opens its files only when asked, which is after the first event has been
  // written. Ask waits for the answer, so its append is complete before the log is read.
  TempFolder folder;
  ChildProcess late(Appender(folder.Path(), true));
  TQLXOSFileManager files(nullptr);
  LogSession first(files, folder.Path(), CHARSET_ANSI);
  first.Append("first 0");
  EXPECT_EQ(late.Ask("append 1 late"), "OK");
  EXPECT_EQ(first.Descriptions(), (std::vector<std::string>{"first 0", "late 0"}));
}

TEST(LogSharing, SessionsOfOneProcessAppendingAtOnceLoseNoEvent) {
  constexpr int kSessions = 4, kEvents = 25;
  TempFolder folder;
  TQLXOSFileManager files(nullptr);
  LogSession reader(files, folder.Path(), CHARSET_ANSI);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    // The index is captured by value since the loop goes on changing it; the rest is captured by
    // reference and stays alive until the threads are joined. Each thread has its own session, but
    // all share one file manager.
    threads.emplace_back([&, i] {
      LogSession session(files, folder.Path(), CHARSET_ANSI);
      for (int k = 0; k < kEvents; ++k)
        session.Append("s" + std::to_string(i) + " " + std::to_string(k));
    });
  }
  for (auto& t : threads) t.join();
  ExpectAllAppended(reader.Descriptions(), kSessions, kEvents);
}

}  // namespace
}  // namespace qlx
