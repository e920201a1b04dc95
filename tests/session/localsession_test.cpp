// The local session: its configuration files in a folder or in memory,
// logins, the user stack and rights checks, status texts, log events, and
// the built-in data types and collations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "db_peer.h"
#include "fake_session_exec.h"
#include "qlxauth.h"
#include "qlxcollate.h"
#include "qlxconfig.h"
#include "qlxdatatype.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxmodule.h"
#include "qlxlocalsession.h"
#include "qlxstrutil.h"

namespace qlx {
namespace {

using testing::ChildProcess;
using testing::TempFolder;
namespace fs = std::filesystem;

constexpr char kAdminPassword[] = "Quiet Harbour 7";

// An engine with its settings for one test and a way to make sessions on it.
struct Engine {
  // The caller's settings are applied after the password and before the start, so they can
  // override it and are in place when the engine starts. An empty function is skipped because
  // calling one would throw.
  explicit Engine(const std::function<void(TQLXEngineManagerSettings&)>& configure = {}) {
    engine.Settings().SetDefaultAdministratorPassword(kAdminPassword);
    if (configure) configure(engine.Settings());
    engine.Start();
  }
  // The session comes back unconnected, so a test can look at a failing Connect. It uses this
  // engine, and the tests declare it after the engine so that it is destroyed first.
  std::unique_ptr<TQLXLocalSessionManager> NewSession() {
    return std::unique_ptr<TQLXLocalSessionManager>(new TQLXMixedSessionManager(&engine, true,
                                                                                false));
  }
  TQLXEngineManager engine;
};

// A configuration folder on disk and one connected session over it.
struct DiskSession {
  // The folder is declared before the engine because this lambda runs inside the engine's
  // constructor and already needs the path. Destruction runs the other way: the session goes
  // first, then the engine, then the folder.
  explicit DiskSession(const std::function<void(TQLXEngineManagerSettings&)>& configure = {})
      : engine([&](TQLXEngineManagerSettings& s) {
          s.SetConfigPath(folder.Path());
          if (configure) configure(s);
        }),
        session(engine.NewSession()) {
    session->Connect("host:1", "Main", "the main session");
  }
  // A user as CREATE USER makes it, committed to the configuration file.
  TQLXUser* AddUser(const std::string& name, const std::string& password) {
    TQLXConfig& root = *session->Config();
    session->ConfigManager()->BeginUpdate();
    std::unique_ptr<TQLXUser> user(static_cast<TQLXUser*>(root.Users().NewMember().release()));
    user->SetName(name);
    user->SetPassword(TQLXSecretText(password));
    user->SetLockNumber(root.NextUserLockNumber());
    root.Users().Add(user.get());
    session->ConfigManager()->CommitUpdate();
    return user.release();
  }
  std::vector<TQLXLogEvent> Events() { return testing::ReadLogEvents(*session); }

  TempFolder folder;
  Engine engine;
  std::unique_ptr<TQLXLocalSessionManager> session;
};

// An exception of another type is not caught and fails the test by itself. When nothing is thrown,
// the failure is recorded and an error with code 0 is returned, so the caller's own checks still
// run.
EQLXException EngineErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EQLXException& e) {
    return e;
  }
  // FAIL would return without a value, which a function with a result does not allow, so the
  // failure is added without leaving.
  ADD_FAILURE() << "no engine error";
  return EQLXException(0, "");
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives names in no fixed order, and the tests compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// Files

TEST(LocalSessionFiles, AnEmptyConfigPathIsRefusedBeforeAnythingIsMade) {
  TempFolder cwd;
  const fs::path saved = fs::current_path();
  // With an empty path, files made by mistake would land in the current folder. The test moves
  // into an empty one, where such a file would be noticed.
  fs::current_path(cwd.Path());
  Engine engine;
  auto session = engine.NewSession();
  const EQLXException error = EngineErrorOf([&] { session->Connect("host:1", "S", ""); });
  // The old folder is restored before the checks and before the temporary one is removed.
  fs::current_path(saved);
  EXPECT_EQ(error.ErrorCode(), 409);
  EXPECT_EQ(error.ErrorMsg(), "The configuration path is empty");
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(session->Started());
  EXPECT_TRUE(FilesIn(cwd.Path()).empty());
}

TEST(LocalSessionFiles, ConnectMakesTheThreeFilesOnceAndDisconnectKeepsThem) {
  DiskSession s;
  EXPECT_EQ(FilesIn(s.folder.Path()), (std::vector<std::string>{
                                          "QLXConfig.QLXCfg", "QLXConfig.QLXLck", "QLXConfig.QLXLog"}));
  TQLXConfig* root = s.session->Config();
  const Int32 slot = s.session->LockManager()->GetSessionSlot();
  EXPECT_EQ(slot, 1);
  // Connecting again while connected changes nothing: the configuration object stays the same, and
  // the name remains "Main" instead of "Again".
  s.session->Connect("host:1", "Again", "");
  EXPECT_EQ(s.session->Config(), root);
  EXPECT_EQ(s.session->SessionName(), "Main");
  // The path is built from the process, the session handle, the session name and the configuration
  // database's own name.
  EXPECT_EQ(root->ConfigurationDatabase()->Path(),
            "host:1/" + std::to_string(s.session->Handle()) + "/Main/Configuration");

  s.session->Disconnect();
  EXPECT_FALSE(s.session->Connected());
  // The configuration object is gone after a disconnect, so the root pointer taken above must not
  // be used from here on.
  EXPECT_EQ(s.session->Config(), nullptr);
  EXPECT_EQ(FilesIn(s.folder.Path()).size(), 3u);
  s.session->Disconnect();  // nothing the second time
}

TEST(LocalSessionFiles, PrivateMemoryConfigurationsShareNothingAndLeaveNothing) {
  Engine engine([](TQLXEngineManagerSettings& s) {
    s.SetConfigMemory(true);
    s.SetSessionPrivateConfig(true);
  });
  auto a = engine.NewSession();
  auto b = engine.NewSession();
  a->Connect("host:7", "A", "");
  b->Connect("host:7", "B", "");
  TQLXFileManager& files = *a->FileManager();
  EXPECT_EQ(&files, b->FileManager());
  EXPECT_TRUE(files.GetInMemory());
  std::vector<std::string> names;
  for (auto* session : {a.get(), b.get()}) {
    // Both sessions share one file manager and the same process name, so the handle and the
    // session name in the folder are what keep their files apart.
    const std::string folder = "host:7/" + std::to_string(session->Handle()) + "/" +
                               session->SessionName() + "/";
    for (const char* ext : {".QLXCfg", ".QLXLck", ".QLXLog"}) {
      names.push_back(folder + "QLXConfig" + ext);
      EXPECT_TRUE(files.FileExists(names.back())) << names.back();
    }
  }
  // A user committed in one is not in the other, whose file stays its own.
  a->ConfigManager()->BeginUpdate();
  std::unique_ptr<TQLXUser> user(
      static_cast<TQLXUser*>(a->Config()->Users().NewMember().release()));
  user->SetName("OnlyA");
  user->SetPassword(TQLXSecretText("pw"));
  user->SetLockNumber(a->Config()->NextUserLockNumber());
  a->Config()->Users().Add(user.release());
  a->ConfigManager()->CommitUpdate();
  // The second session goes through a read of its own configuration first, so the check for the
  // user comes after that read and not just after its connect.
  b->ConfigManager()->BeginRead();
  b->ConfigManager()->EndRead();
  EXPECT_EQ(b->Config()->Users().FindUser("OnlyA"), nullptr);
  // Both hold slot 1, which two sessions on one lock file could not do at the same time.
  EXPECT_EQ(a->LockManager()->GetSessionSlot(), 1);
  EXPECT_EQ(b->LockManager()->GetSessionSlot(), 1);

  a->Disconnect();
  b.reset();  // destroying a connected session disconnects it
  for (const std::string& name : names) EXPECT_FALSE(files.FileExists(name)) << name;
  // The commit above may have left an old copy of the configuration file beside the new one, and
  // it has to disappear as well.
  EXPECT_FALSE(files.FileExists("host:7/" + std::to_string(a->Handle()) + "/A/QLXConfig.QLXCfg.Old"));
}

TEST(LocalSessionFiles, AFailedOpenLeavesNoFileOpenAndNoSlotHeld) {
  Engine engine([](TQLXEngineManagerSettings& s) { s.SetConfigMemory(true); });
  // The junk file is written through the in-memory file manager that the session will use, so its
  // Connect finds the file instead of making a new one.
  TQLXFileManager& files = *engine.engine.GetFileManager(true, false);
  {
    // A configuration file that is not one.
    auto stream = files.CreateFileStream("QLXConfig.QLXCfg", false, false, false);
    // The stream lives in this inner block and is closed at its end, before the session tries to
    // open the file.
    const std::string junk(200, 'x');
    stream->Write(junk.data(), static_cast<Int32>(junk.size()));
  }
  auto session = engine.NewSession();
  EXPECT_THROW(session->Connect("host:1", "S", ""), EQLXException);
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(session->Started());
  // Deleting refuses an open file: the lock file is closed (with its slot),
  // the log was never made.
  EXPECT_NO_THROW(files.DeleteFile("QLXConfig.QLXLck"));
  EXPECT_FALSE(files.FileExists("QLXConfig.QLXLog"));
  EXPECT_NO_THROW(files.DeleteFile("QLXConfig.QLXCfg"));
  // The same session connects once the file is gone, in slot 1.
  session->Connect("host:1", "S", "");
  // Getting slot 1 again shows that the failed attempt gave its slot back.
  EXPECT_EQ(session->LockManager()->GetSessionSlot(), 1);
}

// A logout that fails does not keep the configuration open: the session
// ends disconnected with its files closed, and the failure passes on.
TEST(LocalSessionFiles, DisconnectClosesEverythingAfterAFailedLogout) {
  // The override stands in for a logout that cannot unlock its user. No one logs in here, so the
  // test also relies on Disconnect calling Logout regardless of that.
  struct FailingLogout : TQLXMixedSessionManager {
    using TQLXMixedSessionManager::TQLXMixedSessionManager;
    void Logout() override { throw EQLXException(301, "Cannot unlock the user Administrator"); }
  };
  Engine engine([](TQLXEngineManagerSettings& s) { s.SetConfigMemory(true); });
  std::unique_ptr<TQLXLocalSessionManager> session(new FailingLogout(&engine.engine, true, false));
  session->Connect("host:1", "S", "");
  // The file manager is fetched while the session is connected and used after the disconnect. A
  // delete that succeeds then shows that the file is closed, since an open one is refused.
  TQLXFileManager& files = *session->FileManager();
  EXPECT_EQ(EngineErrorOf([&] { session->Disconnect(); }).ErrorCode(), 301);
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(session->Started());
  for (const char* name : {"QLXConfig.QLXCfg", "QLXConfig.QLXLck", "QLXConfig.QLXLog"})
    EXPECT_NO_THROW(files.DeleteFile(name)) << name;
}

// Evaluators made through the registered factory; the context may fail.
struct FakeExecFactory : testing::FakeSessionExec {
  // Each object counts itself in the factory's counter for as long as it lives, so a leaked
  // evaluator or context shows up as a number above zero. The factory must outlive the objects
  // because they hold a reference to that counter.
  struct Object : TQLXSessionExecObject {
    explicit Object(Int32& live) : live(live) { ++live; }
    ~Object() override { --live; }
    Int32& live;
  };
  std::unique_ptr<TQLXSessionExecObject> CreateEvaluator(TQLXLocalSessionManager&, Int32,
                                                         bool) override {
    return std::make_unique<Object>(live);
  }
  std::unique_ptr<TQLXSessionExecObject> CreateEvaluatorContext(
      TQLXLocalSessionManager&) override {
    // The exception is not an engine error, so the test can see that start-up cleans up after a
    // foreign exception and passes it on with its type unchanged.
    if (failContext) throw std::runtime_error("no context");
    return std::make_unique<Object>(live);
  }
  Int32 live = 0;
  bool failContext = false;
};

TEST(LocalSessionFiles, StartUpMakesTheEvaluatorThroughTheFactoryAndUndoesAFailure) {
  FakeExecFactory factory;
  // The previous factory is kept and registered again at the end. The inner block destroys the
  // session before that, while its factory is still registered.
  TQLXSessionExecFactory* before = RegisterSessionExecFactory(&factory);
  {
    DiskSession s;
    EXPECT_NE(s.session->Evaluator(), nullptr);
    EXPECT_NE(s.session->EvaluatorContext(), nullptr);
    // One evaluator and one context make two live objects.
    EXPECT_EQ(factory.live, 2);
    s.session->Disconnect();
    EXPECT_EQ(factory.live, 0);

    factory.failContext = true;
    EXPECT_THROW(s.session->Connect("host:1", "Main", ""), std::runtime_error);
    EXPECT_FALSE(s.session->Started());
    // The count is back at zero after the failed start, so no evaluator outlives the context that
    // could not be made. The three files from the first connect stay in the folder.
    EXPECT_EQ(factory.live, 0);
    EXPECT_TRUE(FilesIn(s.folder.Path()).size() == 3u);
  }
  RegisterSessionExecFactory(before);
}

// ---------------------------------------------------------------------------
// Login

// Answers the login handler from a list of passwords and records each ask.
struct LoginHandler {
  // The callback keeps a pointer to this object, so the handler must live as long as logins can
  // call it. Attaching another handler replaces the callback.
  void Attach(TQLXSessionManager& session) {
    session.SetOnLogin([this](TQLXSessionManager&, std::string& user, std::string& password,
                              bool& goOn, bool& result) {
      // The names are recorded before they are changed, so the list shows what the session passed
      // in. An entry of "/" means that both texts came in empty, even after a login with a name
      // and a password.
      asked.push_back(user + "/" + password);
      // Once the answers run out, the user and the password are left as they came in.
      if (next < static_cast<Int32>(answers.size())) {
        user = "Administrator";
        password = answers[static_cast<std::size_t>(next++)];
      }
      goOn = continueLogin;
      result = true;
    });
  }
  std::vector<std::string> answers;
  bool continueLogin = true;
  Int32 next = 0;
  std::vector<std::string> asked;
};

TEST(LocalSessionLogin, FailuresEndWith501AndTheirReason) {
  struct Case {
    const char* name;
    const char* password;
    bool handler;
    bool continueLogin;
    std::vector<std::string> answers;
    const char* message;
    std::vector<std::string> asked;
  };
  // The first case has no handler and fails at once. In the second, the handler supplies the right
  // password but asks not to go on, which wins. In the third, the password given to Login and the
  // two answers make three wrong attempts, so the handler is asked twice before the limit ends the
  // login.
  const std::vector<Case> cases = {
      {"Administrator", "", false, true, {}, "Login failed (The user name or password is incorrect)",
       {}},
      {"", "", true, false, {kAdminPassword}, "Login failed (Login aborted)", {"/"}},
      {"Administrator", "wrong", true, true, {"wrong 2", "wrong 3"},
       "Login failed (The maximum number of login attempts has been exceeded)", {"/", "/"}},
  };
  DiskSession s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LoginHandler handler;
    handler.answers = c.answers;
    handler.continueLogin = c.continueLogin;
    if (c.handler) handler.Attach(*s.session);
    else s.session->SetOnLogin(nullptr);
    const EQLXException error = EngineErrorOf([&] { s.session->Login(c.name, c.password); });
    EXPECT_EQ(error.ErrorCode(), 501);
    EXPECT_EQ(error.ErrorMsg(), c.message);
    EXPECT_EQ(handler.asked, c.asked);
    EXPECT_FALSE(s.session->IsLoggedIn());
    // A failed login leaves the session connected, which is why one session can serve all the
    // cases.
    EXPECT_TRUE(s.session->Connected());
  }
  // The handler supplies a good password after a wrong one.
  LoginHandler handler;
  // The handler is asked once, because its first answer is accepted.
  handler.answers = {kAdminPassword};
  handler.Attach(*s.session);
  s.session->Login("Administrator", "wrong");
  EXPECT_TRUE(s.session->IsLoggedIn());
  EXPECT_EQ(handler.asked, std::vector<std::string>{"/"});
}

TEST(LocalSessionLogin, SystemNeverLogsInNamesIgnoreCasePasswordsDoNot) {
  DiskSession s;
  s.AddUser("Ann", "Secret pw");
  // The list holds an empty password, a wrong one and the valid passwords of two other users, and
  // none of them may open the System user.
  for (const char* password : {"", "x", kAdminPassword, "Secret pw"})
    EXPECT_THROW(s.session->Login("System", password), EQLXException) << password;
  EXPECT_THROW(s.session->Login("ann", "secret PW"), EQLXException);
  // The user is found in spite of the different case, and the session reports the name as it is
  // stored, "Ann", not as it was typed.
  s.session->Login("aNN", "Secret pw");
  EXPECT_EQ(s.session->GetCurrentUserName(), "Ann");
  s.session->Logout();
  EXPECT_FALSE(s.session->IsLoggedIn());
  EXPECT_EQ(s.session->GetCurrentUserName(), "");
}

// A second process whose own session tries to open a user or a module of the
// configuration exclusively ("user NAME", "module NAME"): "free" or the error
// code.
ChildProcess::Handler ExclusiveLocker(const std::string& folder) {
  // Each command gets its own engine and session, which end with it. The child therefore sees
  // users and modules committed since the last command and holds no lock between two commands.
  return [folder](const std::string& command) -> std::string {
    TQLXEngineManager engine;
    engine.Settings().SetConfigPath(folder);
    engine.Start();
    std::unique_ptr<TQLXLocalSessionManager> session(
        new TQLXLocalSessionManager(&engine, true, false));
    session->Connect("child:2", "Child", "");
    const std::string name = command.substr(command.find(' ') + 1);
    TQLXLockTarget* target = nullptr;
    if (command.rfind("user ", 0) == 0) target = session->Config()->Users().FindUser(name);
    if (command.rfind("module ", 0) == 0)
      target = static_cast<TQLXModule*>(session->Config()->Modules().FindByName(name, true));
    // An unknown name gives a text of its own, so it cannot be mistaken for a free or a locked
    // object.
    if (target == nullptr) return "no " + command;
    try {
      // With a time limit of 0 the lock is tried without waiting. A success is undone at once, so
      // that asking does not block the process under test.
      session->LockManager()->LockObject(target, TQLXConfigLockType::Exclusive, 0);
      session->LockManager()->UnlockObject(target, TQLXConfigLockType::Exclusive);
    } catch (const EQLXException& e) {
      return std::to_string(e.ErrorCode());
    }
    return "free";
  };
}

TEST(LocalSessionLogin, TheLoggedInUserIsLockedAgainstOtherProcesses) {
  TempFolder folder;
  ChildProcess child(ExclusiveLocker(folder.Path()));
  Engine engine([&](TQLXEngineManagerSettings& s) { s.SetConfigPath(folder.Path()); });
  auto session = engine.NewSession();
  session->Connect("host:1", "Main", "");
  // The right user with a wrong password must not stay locked, so the child is asked after this
  // failure as well as after the good login.
  EXPECT_THROW(session->Login("Administrator", "wrong"), EQLXException);
  EXPECT_EQ(child.Ask("user Administrator"), "free");
  session->Login("Administrator", kAdminPassword);
  EXPECT_EQ(child.Ask("user Administrator"), "300");
  session->Logout();
  EXPECT_EQ(child.Ask("user Administrator"), "free");
}

TEST(LocalSessionModules, ALoadedLibraryHoldsItsModuleOpenUntilUnloaded) {
  TempFolder folder;
  ChildProcess child(ExclusiveLocker(folder.Path()));
  // The modules folder holds a copy of the routines library.
  const std::string modules = folder / "modules";
  fs::create_directory(modules);
  // This sets the mode to exactly 0755 whatever the process's umask, so group and others can read
  // and enter the folder but not write to it.
  fs::permissions(modules, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(std::string(QLX_TEST_MODULES_DIR) + "/routines_module.so",
                modules + "/routines_module.so");
  Engine engine([&](TQLXEngineManagerSettings& s) { s.SetConfigPath(folder.Path()); });
  auto session = engine.NewSession();
  session->Connect("host:1", "Main", "");
  TQLXConfig& root = *session->Config();
  session->ConfigManager()->BeginUpdate();
  std::unique_ptr<TQLXModule> added(static_cast<TQLXModule*>(root.Modules().NewMember().release()));
  added->SetName("Routines");
  // The path is a bare file name, while the library lies in the "modules" folder under the
  // configuration path. Load finds it there.
  added->SetFilePath("routines_module.so");
  added->SetLockNumber(root.NextModuleLockNumber());
  root.Modules().Add(added.get());
  // The Modules list keeps the object after Add, so the unique pointer lets go of it and the test
  // goes on with a reference.
  TQLXModule& module = *added.release();
  session->ConfigManager()->CommitUpdate();

  EXPECT_EQ(child.Ask("module Routines"), "free");
  // Loading takes a shared lock on the module. The child asks for an exclusive one, which
  // conflicts and gives 300 until the unload.
  module.Load();
  EXPECT_TRUE(module.HoldsLock(TQLXConfigLockType::Shared));
  EXPECT_EQ(child.Ask("module Routines"), "300");
  module.Unload(false);
  EXPECT_EQ(child.Ask("module Routines"), "free");

  // Entry points that cannot be bound: the lock goes and the failure is
  // logged under request 1.
  session->NotifyModuleLoaded(module);
  EXPECT_EQ(child.Ask("module Routines"), "300");
  session->NotifyModuleLoadFailed(module, EQLXException(202, "An error occurred with the module"));
  EXPECT_EQ(child.Ask("module Routines"), "free");
  TQLXLogManager& log = *session->LogManager();
  TQLXLogEvent event(&log);
  log.BeginRead();
  // The failure has to be the first event, so the earlier load and unload must not have been
  // logged.
  ASSERT_TRUE(log.ReadFirstEvent(event));
  log.EndRead();
  EXPECT_EQ(event.Category, LOG_CATEGORY_ERROR);
  EXPECT_EQ(event.RequestCode, 1);
  EXPECT_EQ(event.ErrorCode, 202);
  EXPECT_EQ(event.Description, "An error occurred with the module");
}

// ---------------------------------------------------------------------------
// The user stack and the checks

TEST(LocalSessionUsers, SystemPushedTwiceStillNamesTheUserWhoLoggedIn) {
  DiskSession s;
  TQLXLocalSessionManager& session = *s.session;
  s.AddUser("Ann", "pw");
  TQLXUser* bob = s.AddUser("Bob", "pw");
  session.Login("Ann", "pw");
  TQLXUser* ann = session.CurrentUser();
  {
    TQLXSystemUserScope outer(session);
    // The pushed user is the one that the latest scope replaced: Ann in the outer scope, but
    // System in the inner one, because System was already current when it began. The reported name
    // cannot simply come from there, yet it must still be "Ann".
    EXPECT_EQ(session.GetPushedUser(), ann);
    {
      TQLXSystemUserScope inner(session);
      EXPECT_TRUE(session.IsSystemUser());
      EXPECT_EQ(session.GetPushedUser(), session.Config()->SystemUser());
      EXPECT_EQ(session.UserStackCount(), 2);
      EXPECT_EQ(session.GetCurrentUserName(), "Ann");
      session.LogEvent(LOG_CATEGORY_INFORMATION, 121, "inside", 0);
    }
  }
  EXPECT_EQ(session.CurrentUser(), ann);
  EXPECT_EQ(session.GetPushedUser(), nullptr);
  // Running as another user without the stack (a trigger's owner) names
  // the same user too.
  session.SetCurrentUser(bob);
  EXPECT_EQ(session.GetCurrentUserName(), "Ann");
  session.SetCurrentUser(ann);

  const std::vector<TQLXLogEvent> events = s.Events();
  // The two users added earlier left no events, so the login is at index 0 and the text logged
  // inside the scopes is at index 1.
  ASSERT_EQ(events.size(), 2u);  // the login, then the event inside
  EXPECT_EQ(events[1].Description, "inside");
  EXPECT_EQ(events[1].User, "Ann");
}

TEST(LocalSessionUsers, ChecksRaiseTheirErrorsWithTheStatementText) {
  DiskSession s;
  TQLXLocalSessionManager& session = *s.session;
  TQLXUser* ann = s.AddUser("Ann", "pw");
  struct Case {
    std::function<void()> check;
    Int32 code;
    const char* message;
  };
  TQLXDatabaseContainer& database = *session.Config()->ConfigurationDatabase();
  // The order of the cases matters because they change the session as they go. The first needs no
  // current user, the second makes Ann current and the third still runs as her. The fourth sets
  // the configuration read-only, and the last relies on the session being connected.
  const std::vector<Case> cases = {
      {[&] { session.CheckLoggedIn("CREATE USER U"); }, 500,
       "A user must be logged in in order to perform this operation (CREATE USER U)"},
      {[&] {
         session.SetCurrentUser(ann);
         session.CheckAdministrator("CREATE USER U");
       },
       502, "Administrator privileges are required to perform this operation (CREATE USER U)"},
      {[&] { session.CheckPrivilege(database, 8, "BACKUP DATABASE Configuration"); }, 503,
       "The current user does not have the proper privileges to perform this operation (BACKUP "
       "DATABASE Configuration)"},
      {[&] {
         session.Config()->SetReadOnly(true);
         session.CheckConfigWritable("CREATE USER U");
       },
       403,
       "The configuration QLXConfig is read-only and this operation cannot be performed (CREATE "
       "USER U)"},
      {[&] { session.Settings().SetConfigName("Other"); }, 408, nullptr},
  };
  for (const Case& c : cases) {
    const EQLXException error = EngineErrorOf(c.check);
    EXPECT_EQ(error.ErrorCode(), c.code);
    // A null message means that the code alone is compared.
    if (c.message) {
      EXPECT_EQ(error.ErrorMsg(), c.message);
    }
  }
  // The changes made by the cases are undone here. The same two checks must then pass for the
  // System user.
  session.Config()->SetReadOnly(false);
  session.SetCurrentUser(session.Config()->SystemUser());
  EXPECT_NO_THROW(session.CheckAdministrator("CREATE USER U"));
  EXPECT_NO_THROW(session.CheckPrivilege(database, 8, "BACKUP DATABASE Configuration"));
  // The current user is cleared again before the disconnect, since it was set by hand and not by a
  // login.
  session.SetCurrentUser(nullptr);
  // Settings change again once the session is disconnected.
  session.Disconnect();
  session.Settings().SetConfigName("Other");
  EXPECT_EQ(session.Settings().ConfigName(), "Other");
}

// ---------------------------------------------------------------------------
// Status texts

TEST(LocalSessionStatus, ObjectTexts) {
  using Op = TQLXStatusOperation;
  struct Case {
    Op op;
    Int32 phase;
    const char* detail;
    const char* text;
  };
  // Phase 0 is the operation under way, 1 is one that did not complete and 2 is success. A detail
  // goes after a dash in phase 0, and an empty one leaves no dash behind.
  const std::vector<Case> cases = {
      {Op::Alter, 0, "d", "Altering the table T - d..."},
      {Op::Alter, 1, "", "The alteration of the table T did not complete"},
      {Op::Alter, 2, "", "The table T was altered successfully"},
      {Op::Backup, 0, "", "Backing up the table T..."},
      {Op::SaveUpdates, 1, "", "The updates save of the table T did not complete"},
      {Op::LoadUpdates, 0, "", "Loading updates for the table T..."},
      {Op::Empty, 2, "", "The table T was emptied successfully"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ObjectStatusText(c.op, c.phase, "table", "T", c.detail), c.text);
  EXPECT_EQ(FixedText(true), "Fixed");
  EXPECT_EQ(FixedText(false), "Not Fixed");
}

TEST(LocalSessionStatus, StatementTextsUseADotWhateverTheDisplaySeparator) {
  struct Case {
    Int32 phase;
    bool withRows;
    Int32 elapsed;
    bool timed;
    const char* text;
  };
  // The time is given in milliseconds and shown in seconds without trailing zeros: 1500 becomes
  // 1.5, 2000 becomes 2 and 1 becomes 0.001. An untimed statement shows neither the time nor the
  // rows, even when rows are asked for.
  const std::vector<Case> cases = {
      {0, true, 0, true, "Executing the statement..."},
      {2, true, 1500, true, "The statement was executed successfully, 3 rows were affected in 1.5 seconds"},
      {2, false, 2000, true, "The statement was executed successfully in 2 seconds"},
      {2, true, 1500, false, "The statement was executed successfully"},
      {1, true, 1, true,
       "The execution of the statement did not complete, 3 rows were affected in 0.001 seconds"},
      {1, false, 2250, true,
       "The execution of the statement did not complete and was stopped at 2.25 seconds"},
      {1, false, 5, false, "The execution of the statement did not complete"},
  };
  // The separator outlives this test, so it is saved here and put back after the loop. The comma
  // pass must give the same texts with a dot.
  const char saved = DecimalSeparator();
  for (char separator : {'.', ','}) {
    SetDecimalSeparator(separator);
    for (const Case& c : cases)
      EXPECT_EQ(StatementStatusText(c.phase, "statement", 3, c.withRows, c.elapsed, c.timed),
                c.text);
  }
  SetDecimalSeparator(saved);
}

TEST(LocalSessionStatus, TheSessionSendsItsTextsToTheStatusHandler) {
  DiskSession s;
  TQLXLocalSessionManager& session = *s.session;
  std::vector<std::string> shown;
  // The handler is set before the user is added, and the exact list below has no text for that, so
  // the update itself must stay silent.
  session.SetOnStatusMessage(
      [&](TQLXSessionManager&, const std::string& text) { shown.push_back(text); });
  TQLXUser& ann = *s.AddUser("Ann", "pw");
  TQLXRole& role = *session.Config()->AdministratorsRole();
  TQLXDatabaseContainer& database = *session.Config()->ConfigurationDatabase();
  // Three of these calls get phases 0, 2 and 1 in turn, so all three wordings occur. Setting and
  // enabling take no phase and report success.
  session.GrantPrivilegeStatus(0, database, "Select, Insert");
  session.RevokePrivilegeStatus(2, database, "Select");
  session.GrantRoleStatus(1, role, ann);
  session.CompareStatus(2, database, database);
  session.CopyFileStatus(1, database, "a.QLXBkp");
  session.SettingStatus("backups store");
  session.EnabledStatus(ann);
  session.AlterStatus(0, ann, "password");
  session.VerifyStatus(0, "table", "T", "");
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Granting the privilege Select, Insert on the database Configuration...",
                       "The privilege Select was revoked successfully on the database Configuration",
                       "The grant of the role Administrators on the user Ann did not complete",
                       "The database Configuration was compared successfully to the database "
                       "Configuration",
                       "The copy of the file a.QLXBkp in the database Configuration did not complete",
                       "The backups store setting was set successfully",
                       "The user Ann was enabled successfully",
                       "Altering the user Ann - password...",
                       "Verifying the table T...",
                   }));
}

TEST(LocalSessionStatus, TheInformationCollationNamesCollationsInItsLocale) {
  DiskSession s;
  TQLXLocalSessionManager& session = *s.session;
  std::vector<std::string> shown;
  session.SetOnStatusMessage(
      [&](TQLXSessionManager&, const std::string& text) { shown.push_back(text); });
  // The locale is in the low bits and the case flag is bit 20, which gives 0x100407. The setting
  // below replaces the language part of the shown name and keeps the "_CI" ending.
  const Int32 germanCaseInsensitive = 0x0407 | (1 << 20);
  EXPECT_EQ(session.GetInformationCollationName(germanCaseInsensitive), "DEU_CI");
  struct Case {
    const char* setting;
    const char* name;
  };
  // An empty setting removes the choice, so the name falls back to the collation's own language.
  for (const Case& c : std::vector<Case>{{"ENU", "ENU_CI"}, {"UNI", "UNI_CI"}, {"", "DEU_CI"}}) {
    session.SetInformationCollation(c.setting);
    EXPECT_EQ(session.GetInformationCollationName(germanCaseInsensitive), c.name) << c.setting;
  }
  // An unknown collation is refused with 401 and sends no text, so the handler holds three texts
  // from the three accepted settings.
  EXPECT_EQ(EngineErrorOf([&] { session.SetInformationCollation("XYZ"); }).ErrorCode(), 401);
  EXPECT_EQ(shown, std::vector<std::string>(
                       3, "The information collation setting was set successfully"));
}

// ---------------------------------------------------------------------------
// Log events

TEST(LocalSessionLog, OnlyTheChosenCategoriesAreWritten) {
  DiskSession s([](TQLXEngineManagerSettings& settings) {
    // The setting is a bit mask in which each category's number is a bit position, so this value
    // lets errors through and nothing else.
    settings.SetLogCategories(1 << LOG_CATEGORY_ERROR);
  });
  TQLXLocalSessionManager& session = *s.session;
  session.Login("Administrator", kAdminPassword);
  session.Logout();
  // Login and logout are logged as information, which this mask drops.
  EXPECT_TRUE(s.Events().empty());
  EXPECT_THROW(session.Login("Administrator", "wrong"), EQLXException);
  // 1010 is a warning, which this log leaves out.
  session.LogError(EQLXException(1010, "The row is no longer visible in the table T"), 210);
  const std::vector<TQLXLogEvent> events = s.Events();
  // Of the failed login and the logged 1010, just the login is an error, so it is the single event
  // left.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Category, LOG_CATEGORY_ERROR);
  EXPECT_EQ(events[0].RequestCode, 3);
  EXPECT_EQ(events[0].ErrorCode, 501);
  EXPECT_EQ(events[0].Description, "Login failed (The user name or password is incorrect)");
}

TEST(LocalSessionLog, EventsCarryTheFailureAndTheSessionHeader) {
  DiskSession s;
  TQLXLocalSessionManager& session = *s.session;
  s.AddUser("Ann", "pw");
  session.Login("Ann", "pw");
  session.LogError(EQLXException(1010, "The row is no longer visible in the table T"), 210);
  session.LogError(std::runtime_error("disk on fire"), 250);
  // An abort is not logged at all, so the six calls from the login to the logout leave five
  // events.
  session.LogError(EQLXAbortException("stopped"), 250);
  // The category passed in is an error, but the event comes back as a warning: the code 1008
  // decides the category here, not the argument.
  session.LogEvent(LOG_CATEGORY_ERROR, 121, "plain", 1008);
  session.Logout();

  const std::vector<TQLXLogEvent> events = s.Events();
  ASSERT_EQ(events.size(), 5u);
  struct Expected {
    Int32 category;
    Int32 request;
    Int32 code;
    const char* text;
  };
  const std::vector<Expected> expected = {
      {LOG_CATEGORY_INFORMATION, 3, 0, ""},
      {LOG_CATEGORY_WARNING, 210, 1010, "The row is no longer visible in the table T"},
      {LOG_CATEGORY_ERROR, 250, 9999, "disk on fire"},
      {LOG_CATEGORY_WARNING, 121, 1008, "plain"},
      {LOG_CATEGORY_INFORMATION, 4, 0, ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].Category, expected[i].category);
    EXPECT_EQ(events[i].RequestCode, expected[i].request);
    EXPECT_EQ(events[i].ErrorCode, expected[i].code);
    // The logout event still carries the user's name, as the check on User runs for the last event
    // too.
    EXPECT_EQ(events[i].Description, expected[i].text);
    EXPECT_EQ(events[i].Version, 22400);
    EXPECT_EQ(events[i].Build, 2);
    EXPECT_EQ(events[i].ProductType, "VCLSTD");
    EXPECT_EQ(events[i].User, "Ann");
    EXPECT_EQ(events[i].Process, "host:1");
    EXPECT_EQ(events[i].SessionID, session.Handle());
    EXPECT_EQ(events[i].SessionName, "Main");
    EXPECT_EQ(events[i].SessionDescription, "the main session");
    EXPECT_EQ(events[i].IPAddress, "");
  }
  // The engine's message prefix is not part of the logged text.
  EXPECT_EQ(std::string(EQLXException(501, "x").what()).rfind("Quillbase Error #501 ", 0), 0u);
}

TEST(LocalSessionLog, AnEventWithEveryTextAtItsLongestFitsItsSlot) {
  TempFolder folder;
  Engine engine([&](TQLXEngineManagerSettings& s) {
    s.SetConfigPath(folder.Path());
    // Unicode storage needs more bytes for a character than ANSI, so the longest texts put the
    // most pressure on the size of an event here.
    s.SetCharacterSet(CHARSET_UNICODE);
  });
  auto session = engine.NewSession();
  const std::string address(40, 'a');
  const std::string name(40, 'n');
  const std::string description(80, 'd');
  session->Connect(address, name, description);
  const std::string message(400, 'm');
  // Two events are written so that the second read would show it if the first had spilled over
  // into the slot after it.
  session->LogEvent(LOG_CATEGORY_ERROR, 250, message, 700);
  session->LogEvent(LOG_CATEGORY_ERROR, 251, message, 701);
  TQLXLogManager& log = *session->LogManager();
  TQLXLogEvent event(&log);
  log.BeginRead();
  ASSERT_TRUE(log.ReadFirstEvent(event));
  ASSERT_TRUE(log.ReadNextEvent(event));
  EXPECT_EQ(event.RequestCode, 251);
  EXPECT_EQ(event.ErrorCode, 701);
  EXPECT_FALSE(event.Description.empty());
  // The stored message may be shortened, so it must be a beginning of the original. The check
  // before this one is needed because an empty text would pass as a beginning too.
  EXPECT_EQ(message.rfind(event.Description, 0), 0u);
  // A text longer than its field is cut to the field's length. For a limit above 40, substr would
  // give the whole name, so the comparison holds either way.
  EXPECT_EQ(event.Process, address.substr(0, LOG_PROCESS_LENGTH));
  EXPECT_EQ(event.SessionName, name.substr(0, LOG_SESSION_NAME_LENGTH));
  EXPECT_EQ(event.SessionDescription, description.substr(0, LOG_SESSION_DESCRIPTION_LENGTH));
  EXPECT_EQ(event.ProductType, "VCLSTD");
  EXPECT_FALSE(log.ReadNextEvent(event));
  log.EndRead();
}

// ---------------------------------------------------------------------------
// Data types and collations

TEST(LocalSessionBuiltIns, ThirtyFourDataTypesInTheirOrder) {
  DiskSession s;
  TQLXDataTypes& types = s.session->Config()->DataTypes();
  ASSERT_EQ(types.Count(), 34);
  struct Expected {
    Int32 index;
    const char* name;
    Int32 type;
    Int32 subtype;
  };
  // The samples include the first and the last position, 0 and 33, so together with the count they
  // pin both ends of the list and three places between them.
  for (const Expected& e : std::vector<Expected>{{0, "Char", 1, 130},
                                                 {6, "CLOB", 3, 150},
                                                 {17, "Interval Year To Month", 13, 6},
                                                 {23, "Interval Day To MSecond", 14, 248},
                                                 {33, "Interval MSecond", 14, 8}}) {
    const TQLXDataType* type = types.GetItem(e.index);
    EXPECT_EQ(type->Name(), e.name);
    EXPECT_EQ(type->TypeCode(), e.type);
    EXPECT_EQ(type->SubType(), e.subtype);
  }
  // Neither list reaches the configuration's stored form.
  TQLXMemoryStream stream(CHARSET_ANSI);
  s.session->Config()->SaveToStream(stream, false);
  const std::string bytes(reinterpret_cast<const char*>(stream.Memory()),
                          static_cast<std::size_t>(stream.Size()));
  EXPECT_EQ(bytes.find("VarChar"), std::string::npos);
  EXPECT_EQ(bytes.find("Interval"), std::string::npos);
  EXPECT_EQ(bytes.find("ANSI"), std::string::npos);
}

TEST(LocalSessionBuiltIns, TheCollationListIsTheCompiledInTableUnderAnyLanguage) {
  const char* savedLang = std::getenv("LANG");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = savedLang ? savedLang : "";
  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    for (const char* lang : {"C", "de_DE.UTF-8", "tr_TR.UTF-8"}) {
      SCOPED_TRACE(std::string(lang) + " " + std::to_string(characterSet));
      // The language is set before the engine starts and the session builds its lists, so a list
      // that depended on it would differ between the passes.
      setenv("LANG", lang, 1);
      DiskSession s([&](TQLXEngineManagerSettings& settings) {
        settings.SetCharacterSet(characterSet);
      });
      TQLXCollations& collations = s.session->Config()->Collations();
      const auto table = platform::LocaleTable();
      // The list has one more entry than the table: index 0 is the collation with ID 0, named
      // after the character set, and entry i of the table is found at i + 1.
      ASSERT_EQ(collations.Count(), static_cast<Int32>(table.size()) + 1);
      EXPECT_EQ(collations.GetItem(0)->ID(), 0);
      EXPECT_EQ(collations.GetItem(0)->Name(), characterSet == CHARSET_ANSI ? "ANSI" : "UNI");
      // The name that belongs to the other character set must not be in the list at all.
      EXPECT_EQ(collations.FindByName(characterSet == CHARSET_ANSI ? "UNI" : "ANSI", false),
                nullptr);
      for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(collations.GetItem(static_cast<Int32>(i) + 1)->ID(), table[i].Lcid);
        EXPECT_EQ(collations.GetItem(static_cast<Int32>(i) + 1)->Description(),
                  table[i].LanguageName);
      }
      EXPECT_EQ(s.session->GetCollationName(0), characterSet == CHARSET_ANSI ? "ANSI" : "UNI");
    }
  }
  // A variable that was not set before is removed instead of being set to an empty text, because
  // the two are different states for later tests.
  if (savedLang) setenv("LANG", saved.c_str(), 1);
  else unsetenv("LANG");
}

}  // namespace
}  // namespace qlx
