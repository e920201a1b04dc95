/*
 * Turns one-line text commands into calls on a real lock manager and answers each with one line,
 * so lock scenarios can be scripted as plain text. Execute parses the line, finds the lock kind
 * and one of three fixed objects (a database and two tables), and calls the manager. The manager
 * exists only between "open" and "end"; locking outside that span is an error. Exceptions derived
 * from the two caught types become answer lines, so the session lives on after a refused lock.
 */
#include "qlx_lock_session.h"

#include <atomic>
#include <exception>
#include <sstream>

#include "qlxos.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxlockfile.h"
#include "qlxlockmgr.h"

namespace qlx::testing {
namespace {

using K = TQLXConfigLockType;

// One count for the whole process, shared by its sessions, hence atomic.
std::atomic<std::int64_t> waits{0};

// A table as far as locking goes: its ranges follow from its lock number.
class ScenarioTable : public TQLXLockableConfigObject {
 public:
  ScenarioTable(TQLXDatabaseContainer* database, const std::string& name, Int32 lockNumber)
      : TQLXLockableConfigObject(nullptr), lockNumber_(lockNumber) {
    SetName(name);
    SetOwner(database);
  }
  std::string GetTypeName() const override { return "table"; }
  Int32 GetLockPosition(K kind) const override { return TableLockSpan(lockNumber_, kind).Position; }
  Int32 GetLockLength(K kind) const override { return TableLockSpan(lockNumber_, kind).Length; }

 private:
  Int32 lockNumber_;
};

class FolderLockManager : public TQLXLockManager {
 public:
  FolderLockManager(TQLXLockableConfigObject* owner, TQLXFileManager* files,
                    const std::string& folder)
      : TQLXLockManager(owner, files), folder_(folder) {}
  // Close runs here, while folder_ and slot_ still exist and virtual calls still reach this
  // class's overrides; in the base destructor they no longer would.
  ~FolderLockManager() override { Close(); }
  std::string GetLockFileName() const override {
    return folder_ + "/" + TQLXLockManager::GetLockFileName();
  }
  Int32 GetSessionSlot() const override { return slot_; }
  void SetSessionSlot(Int32 slot) override { slot_ = slot; }

 private:
  std::string folder_;
  Int32 slot_ = 0;
};

// The kind named by its message word; None for anything else.
K KindFromWord(const std::string& word) {
  for (Int32 value = 1; value <= 5; ++value) {
    const K kind = static_cast<K>(value);
    if (word == LockTypeWord(kind)) return kind;
  }
  // Execute turns None into an "unknown lock kind" error.
  return K::None;
}

}  // namespace

struct LockScenarioSession::State {
  explicit State(TQLXFileManager* fileManager) : files(fileManager) { database.SetName("D"); }

  TQLXLockableConfigObject* Object(const std::string& name) {
    if (name == "db") return &database;
    if (name == "t1") return &t1;
    if (name == "t2") return &t2;
    throw std::runtime_error("unknown object " + name);
  }

  // Releases what the session holds, innermost kinds first, then its slot.
  void End() {
    // Without a manager nothing is held, so a second "end" also answers OK.
    if (!manager) return;
    for (TQLXLockableConfigObject* object :
         {static_cast<TQLXLockableConfigObject*>(&t1), static_cast<TQLXLockableConfigObject*>(&t2),
          static_cast<TQLXLockableConfigObject*>(&database)}) {
      // Transaction is unlocked in a loop until the object no longer holds it; the other kinds get
      // one call each, held or not.
      manager->UnlockObject(object, K::Read);
      manager->UnlockObject(object, K::Write);
      while (object->HoldsLock(K::Transaction)) manager->UnlockObject(object, K::Transaction);
      manager->UnlockObject(object, K::Exclusive);
      manager->UnlockObject(object, K::Shared);
    }
    manager.reset();
  }

  TQLXFileManager* files;
  TQLXDatabaseContainer database{nullptr};
  ScenarioTable t1{&database, "T1", 1};
  ScenarioTable t2{&database, "T2", 2};
  // Declared last so that it is destroyed first, while the database it was given as owner is still
  // there.
  std::unique_ptr<FolderLockManager> manager;
};

LockScenarioSession::LockScenarioSession(TQLXFileManager* files)
    : state_(std::make_unique<State>(files)) {}

LockScenarioSession::~LockScenarioSession() = default;

std::string LockScenarioSession::Execute(const std::string& line) {
  std::istringstream words(line);
  std::string verb, first, second;
  words >> verb >> first >> second;
  State& s = *state_;
  try {
    if (verb == "open") {
      if (s.manager) throw std::runtime_error("already open");
      s.manager = std::make_unique<FolderLockManager>(&s.database, s.files, first);
      s.manager->Open();
      return "OK " + std::to_string(s.manager->GetSessionSlot());
    }
    if (verb == "end") {
      s.End();
      return "OK";
    }
    // Reading the count also resets it, so each answer covers the waits since the previous one.
    if (verb == "waits") return "OK " + std::to_string(waits.exchange(0));
    if (verb != "lock" && verb != "unlock") throw std::runtime_error("unknown command " + verb);
    const K kind = KindFromWord(first);
    if (kind == K::None) throw std::runtime_error("unknown lock kind " + first);
    if (!s.manager) throw std::runtime_error("not open");
    TQLXLockableConfigObject* object = s.Object(second);
    if (verb == "unlock") {
      s.manager->UnlockObject(object, kind);
      return "OK";
    }
    // With no fourth word the extraction leaves this default alone; a word that is not a number
    // sets the timeout to 0.
    Int32 timeout = LOCK_NO_TIME_LIMIT;
    words >> timeout;
    return s.manager->LockObject(object, kind, timeout) ? "OK" : "OK none";
  } catch (const EQLXException& e) {
    // Code 300 is told apart as "BUSY 300 ..."; other engine errors start with "ERR" and their
    // code.
    return (e.ErrorCode() == 300 ? "BUSY " : "ERR ") + std::to_string(e.ErrorCode()) + " " +
           e.ErrorMsg();
  } catch (const std::exception& e) {
    return std::string("ERR ") + e.what();
  }
}

void InstallCountingSleeper() {
  waits = 0;
  // The hook returns without sleeping, so retries follow at once.
  platform::SetSleepHook([](std::uint32_t) { ++waits; });
}

void RemoveCountingSleeper() {
  platform::SetSleepHook(nullptr);
}

}  // namespace qlx::testing
