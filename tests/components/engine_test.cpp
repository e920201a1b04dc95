// The engine instance and the engine component: settings, start and stop,
// events, the session registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "component_fixture.h"
#include "qlxenginemgr.h"

namespace quillbase::testing {
namespace {

// Both refusals below, of changed settings and of the local-session switch, must give exactly this
// text.
constexpr char kStarted[] = "Cannot perform this operation when the engine has been started";

using EngineComponent = ComponentTest;

// Each case changes the settings, sets them and reads them back, so the check sees the adjusted
// value and not the one written. Nothing resets the engine between cases: what one case sets is
// still there when the next one copies the settings.
TEST_F(EngineComponent, SettingsAreAdjustedWhenSet) {
  struct Case {
    const char* what;
    std::function<void(TQLXEngineSettings&)> change;
    std::function<void(const TQLXEngineSettings&)> check;
  };
  // A log size of 1000 is raised to 262144, and the next case sets 262144 itself, which must stay
  // as it is: the limit is inclusive. The signature case appends two blanks to the current
  // signature and expects them gone.
  const Case cases[] = {
      {"empty extension", [](auto& s) { s.ConfigExtension = ""; s.TableExtension = ""; },
       [](const auto& s) {
         EXPECT_EQ(s.ConfigExtension, ".QLXCfg");
         EXPECT_EQ(s.TableExtension, ".QLXTbl");
       }},
      {"extension without a period", [](auto& s) { s.ConfigExtension = "abc"; },
       [](const auto& s) { EXPECT_EQ(s.ConfigExtension, ".abc"); }},
      {"extension with its period", [](auto& s) { s.BackupExtension = ".Bak"; },
       [](const auto& s) { EXPECT_EQ(s.BackupExtension, ".Bak"); }},
      {"small log", [](auto& s) { s.MaxLogFileSize = 1000; },
       [](const auto& s) { EXPECT_EQ(s.MaxLogFileSize, 262144); }},
      {"smallest log", [](auto& s) { s.MaxLogFileSize = 262144; },
       [](const auto& s) { EXPECT_EQ(s.MaxLogFileSize, 262144); }},
      {"signature with trailing blanks", [](auto& s) { s.Signature += "  "; },
       [](const auto& s) { EXPECT_EQ(s.Signature, "QLX-Quillbase"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, so that the change reaches the engine only through SetSettings.
    TQLXEngineSettings settings = Engine().Settings();
    c.change(settings);
    Engine().SetSettings(settings);
    c.check(Engine().Settings());
  }
}

TEST_F(EngineComponent, DefaultsKeepTheEngineSafeDefaults) {
  const TQLXEngineSettings& s = Engine().Settings();
  EXPECT_FALSE(s.ShowUserPasswords);
  EXPECT_EQ(s.TempTablesPath, "");  // the engine's private folder
  EXPECT_EQ(s.EncryptionPassword, "quartzmelon");
  // QLX-Quillbase has 13 characters, so this also rules out trailing blanks.
  EXPECT_EQ(s.Signature.size(), 13u);
  EXPECT_EQ(Engine().EngineVersion(), "2.24 Build 2");
  EXPECT_TRUE(Engine().StoreActive());
  // rfind from position 0 gives 0 only when the message starts with this text; whatever follows it
  // is left open. The refused type must not stick either, hence the last check.
  EXPECT_EQ(DatabaseErrorOf([&] { Engine().SetEngineType(TQLXEngineType::etServer); })
                .rfind("The server engine is not supported", 0),
            0u);
  EXPECT_EQ(Engine().EngineType(), TQLXEngineType::etClient);
}

// Two engine components act on one engine: the second sees the fixture's folder without being told
// of it, becomes active when the first one starts, and its accepted changes show through the
// first.
TEST_F(EngineComponent, SettingsChangeOnlyWhileStoppedThroughAnyComponent) {
  TQLXEngine second;
  EXPECT_EQ(second.Settings().ConfigPath, Folder());
  Engine().SetActive(true);
  ASSERT_TRUE(second.Active());
  TQLXEngineSettings settings = second.Settings();
  // Setting equal values while started is accepted; it takes a real difference, such as the new
  // ConfigName below, to raise the error.
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetSettings(settings); }), "");  // unchanged
  settings.ConfigName = "Other";
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetSettings(settings); }), kStarted);
  // The refused call must leave the old value in place.
  EXPECT_EQ(Engine().Settings().ConfigName, "QLXConfig");
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetUseLocalSessionEngineSettings(true); }), kStarted);
  second.SetStoreActive(false);  // allowed while started
  EXPECT_FALSE(Engine().StoreActive());
  Engine().SetActive(false);
  // The same settings that were refused above are accepted once the engine is stopped.
  second.SetSettings(settings);
  EXPECT_EQ(Engine().Settings().ConfigName, "Other");
}

// Sets values on the component, starts the engine and reads them from the engine manager's own
// settings. A new setting needs a line in both halves to be covered here.
TEST_F(EngineComponent, StartCopiesEverySettingIntoTheEngine) {
  TQLXEngineSettings s = Engine().Settings();
  s.LargeFileSupport = true;
  s.StandardNullBehavior = false;
  s.ConfigName = "Cfg";
  s.LockExtension = "Lk";
  s.MaxLogFileSize = 500000;
  s.LogCategories = {true, false, true};
  s.CatalogName = "Cat";
  s.TablePublishExtension = ".Pb";
  s.ShowDatabaseCatalogInfo = false;
  s.CacheModules = true;
  s.EncryptionPassword = "not the default";
  Engine().SetSettings(s);
  Engine().SetActive(true);
  const qlx::TQLXEngineManagerSettings& e = Engine().GetEngineManager()->Settings();
  EXPECT_TRUE(e.LargeFileSupport());
  EXPECT_FALSE(e.StandardNullBehavior());
  EXPECT_EQ(e.ConfigPath(), Folder());
  EXPECT_EQ(e.ConfigName(), "Cfg");
  // Given as Lk without a period; the engine receives it with one.
  EXPECT_EQ(e.LockExtension(), ".Lk");
  EXPECT_EQ(e.MaxLogFileSize(), 500000);
  // The first and third flags are on and the second is off, which packs into binary 101, or 5.
  EXPECT_EQ(e.LogCategories(), 0b101);
  EXPECT_EQ(e.CatalogName(), "Cat");
  EXPECT_EQ(e.TablePublishExtension(), ".Pb");
  EXPECT_FALSE(e.ShowDatabaseCatalogInfo());
  EXPECT_TRUE(e.CacheModules());
  EXPECT_FALSE(e.ShowUserPasswords());
  EXPECT_EQ(e.EncryptionPassword(), "not the default");
  // The component has one encryption password, and the start hands it to both of the engine's
  // passwords.
  EXPECT_EQ(e.ServerEncryptionPassword(), "not the default");
  EXPECT_EQ(e.Signature(), s.Signature);
}

// The second assignment replaces the first handler instead of joining it. The sender is the
// component that assigned the handler, even though the start goes through the other one, so the
// order of the two SetEvent calls decides the result.
TEST_F(EngineComponent, EventsAreSharedAndTheLastAssignmentIsTheSender) {
  TQLXEngine second;
  std::vector<std::string> fired;
  TQLXEngine* sender = nullptr;
  Engine().SetEvent(TQLXEngineEvent::BeforeStart, [&](TQLXEngine&) { fired.push_back("first"); });
  second.SetEvent(TQLXEngineEvent::BeforeStart, [&](TQLXEngine& s) {
    fired.push_back("second");
    sender = &s;
  });
  Engine().SetActive(true);
  EXPECT_EQ(fired, std::vector<std::string>{"second"});
  EXPECT_EQ(sender, &second);
}

TEST_F(EngineComponent, ABeforeStartFailureArrivesUnchangedWithNoStopEvents) {
  std::vector<std::string> fired;
  // The handler outlives this loop, so it copies event; fired is captured by reference so that the
  // test sees what is added.
  for (auto event : {TQLXEngineEvent::BeforeStop, TQLXEngineEvent::AfterStop})
    Engine().SetEvent(event, [&, event](TQLXEngine&) {
      fired.push_back(event == TQLXEngineEvent::BeforeStop ? "BeforeStop" : "AfterStop");
    });
  Engine().SetEvent(TQLXEngineEvent::BeforeStart,
                    [](TQLXEngine&) { throw std::logic_error("not now"); });
  // The exception keeps its own type here, unlike one thrown in AfterStart, which the next test
  // expects as an EQLXError.
  EXPECT_THROW(Engine().SetActive(true), std::logic_error);
  EXPECT_FALSE(Engine().Active());
  EXPECT_TRUE(fired.empty());
}

// AfterStart runs when the engine is already up, so a failure there has to stop it again, with
// both stop events in order. A plain exception gets code 9999 and keeps its text; an engine
// exception keeps its own code, here 600.
TEST_F(EngineComponent, AFailingStartStopsTheEngineAndArrivesAsEQLXError) {
  std::vector<std::string> fired;
  for (auto event : {TQLXEngineEvent::BeforeStop, TQLXEngineEvent::AfterStop})
    Engine().SetEvent(event, [&, event](TQLXEngine&) {
      fired.push_back(event == TQLXEngineEvent::BeforeStop ? "BeforeStop" : "AfterStop");
    });
  struct Case {
    std::function<void()> failure;
    std::int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("out of coffee"); }, 9999, "out of coffee"},
      {[] { throw qlx::EQLXException(600, "The disk is gone"); }, 600, "The disk is gone"},
  };
  for (const Case& c : cases) {
    // The stop handlers stay assigned for both cases; without this the second case would find four
    // entries instead of two.
    fired.clear();
    Engine().SetEvent(TQLXEngineEvent::AfterStart, [&](TQLXEngine&) { c.failure(); });
    std::string message;
    EXPECT_EQ(ErrorCodeOf([&] { Engine().SetActive(true); }, &message), c.code);
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(Engine().Active());
    EXPECT_EQ(fired, (std::vector<std::string>{"BeforeStop", "AfterStop"}));
  }
}

// The default session is registered before the two made here, so the order of registration is
// Default, First, Second, and the stop must run it backwards.
TEST_F(EngineComponent, StopDisconnectsSessionsLastRegisteredFirst) {
  TQLXSession first;
  TQLXSession second;
  first.SetSessionName("First");
  second.SetSessionName("Second");
  std::vector<std::string> order;
  for (TQLXSession* s : {&Session(), &first, &second}) {
    UseAdministrator(*s);
    s->SetBeforeDisconnect([&](TQLXSession& x) { order.push_back(x.SessionName()); });
    s->Open();
  }
  Engine().SetActive(false);
  EXPECT_EQ(order, (std::vector<std::string>{"Second", "First", "Default"}));
  EXPECT_FALSE(first.Connected());
  EXPECT_FALSE(Session().Connected());
}

TEST_F(EngineComponent, RegistryFindsByNameAndNumbersAutoSessions) {
  // Neither the lower case nor the trailing blank keeps the name from matching Default. An empty
  // name also finds the default session, while an unknown one gives null from FindSession and an
  // error from GetSession.
  EXPECT_EQ(Engine().FindSession("default "), &Session());
  EXPECT_EQ(Engine().FindSession(""), &Session());
  EXPECT_EQ(Engine().FindSession("nobody"), nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { Engine().GetSession("nobody"); }),
            "Session name 'nobody' is not valid");
  EXPECT_EQ(Engine().AllocateAutoSessionNumber(), 0);
  EXPECT_EQ(Engine().AllocateAutoSessionNumber(), 1);
  EXPECT_EQ(Engine().AllocateAutoSessionNumber(), 2);
  // With 0, 1 and 2 handed out, releasing 1 opens a gap and releasing -1 changes nothing. The next
  // number is therefore 1, the lowest free one, and the one after it 3.
  Engine().ReleaseAutoSessionNumber(1);
  Engine().ReleaseAutoSessionNumber(-1);
  EXPECT_EQ(Engine().AllocateAutoSessionNumber(), 1);
  EXPECT_EQ(Engine().AllocateAutoSessionNumber(), 3);
}

TEST_F(EngineComponent, EveryRuntimeStartsFromTheDefaults) {
  TQLXEngineSettings s = Engine().Settings();
  s.CatalogName = "Changed";
  Engine().SetSettings(s);
  // Throws an int, so if this handler survived into the next runtime, the start at the end would
  // fail.
  Engine().SetEvent(TQLXEngineEvent::BeforeStart, [](TQLXEngine&) { throw 1; });
  // Ends the fixture's runtime, which takes the default engine and session with it; from here on
  // the test uses the Default functions and not the fixture's accessors.
  EndRuntime();
  EXPECT_EQ(DefaultEngine(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  TQLXRuntime again;
  EXPECT_EQ(DefaultEngine()->Settings().CatalogName, "QLXDatabase");
  EXPECT_EQ(DefaultSession()->SessionName(), "Default");
  DefaultEngine()->SetActive(true);  // the old handler is gone
  EXPECT_TRUE(DefaultEngine()->Active());
}

}  // namespace
}  // namespace quillbase::testing
