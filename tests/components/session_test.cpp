// The session component: connect, login, names (auto-named sessions among
// them), options, local settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "component_fixture.h"
#include "qlxsessionmgr.h"

namespace quillbase::testing {
namespace {

namespace fs = std::filesystem;
using SessionComponent = ComponentTest;

// Opens sessions on the fixture's folder and checks their state, events, names and the files that
// appear there; FolderIsEmpty shows that a refused connect wrote nothing. Expected failures are
// turned into values, DatabaseErrorOf giving the component's message and ErrorCodeOf the engine's
// number, so a test can go on to check what the failure left behind. Login data and options are
// set before a session connects, because a connected session refuses to change them. Tests about
// names, owners and parallel sessions create their own sessions beside the fixture's, and all of
// them share one engine that keeps names unique and hands out numbers.
bool FolderIsEmpty(const std::string& path) { return fs::is_empty(path); }

TEST_F(SessionComponent, ConnectInAnEmptyFolderMakesTheConfigurationFiles) {
  UseAdministrator(Session());
  std::vector<std::string> events;
  Session().SetBeforeConnect([&](TQLXSession&) { events.push_back("BeforeConnect"); });
  Session().SetAfterConnect([&](TQLXSession&) { events.push_back("AfterConnect"); });
  Session().Open();
  EXPECT_TRUE(Session().Connected());
  EXPECT_TRUE(Engine().Active());  // connecting starts the engine
  for (const char* file : {"QLXConfig.QLXCfg", "QLXConfig.QLXLck", "QLXConfig.QLXLog"})
    EXPECT_TRUE(fs::exists(Folder() + "/" + file)) << file;
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeConnect", "AfterConnect"}));
  EXPECT_EQ(Session().GetSessionManager().SessionName(), "Default");
  EXPECT_EQ(Session().GetSessionManager().GetCurrentUserName(), "Administrator");
  // The login user is fixed for as long as the session is connected; the attempt raises an error.
  EXPECT_EQ(DatabaseErrorOf([&] { Session().SetLoginUser("Someone"); }),
            "Cannot perform this operation on an open session");
  Session().Close();
  EXPECT_FALSE(Session().Connected());
}

TEST_F(SessionComponent, AnEmptySessionNameIsRefusedAfterBeforeConnect) {
  TQLXSession session;
  UseAdministrator(session);
  std::vector<std::string> events;
  session.SetBeforeConnect([&](TQLXSession&) { events.push_back("BeforeConnect"); });
  session.SetAfterDisconnect([&](TQLXSession&) { events.push_back("AfterDisconnect"); });
  // BeforeConnect fires before the name is checked, so it is the only event recorded.
  // AfterDisconnect stays silent because no connection was made.
  EXPECT_EQ(DatabaseErrorOf([&] { session.Open(); }), "Session name is missing");
  EXPECT_EQ(events, std::vector<std::string>{"BeforeConnect"});
  EXPECT_FALSE(session.Connected());
  // Finding the text at position 0 makes this a prefix test, so whatever follows it in the message
  // is left open.
  EXPECT_EQ(DatabaseErrorOf([&] {
              session.SetSessionType(TQLXSessionType::stRemote);
              session.SetSessionName("Far");
              session.Open();
            }).rfind("Remote sessions are not supported", 0),
            0u);
  EXPECT_TRUE(FolderIsEmpty(Folder()));
}

TEST_F(SessionComponent, AnEmptyConfigPathIsAnEngineErrorAndMakesNothing) {
  TQLXEngineSettings settings = Engine().Settings();
  settings.ConfigPath = "";
  Engine().SetSettings(settings);
  UseAdministrator(Session());
  const fs::path before = fs::current_path();
  // With an empty path, files might be made relative to the working directory. Moving that into
  // the test's folder puts them where the emptiness check would see them.
  fs::current_path(Folder());
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { Session().Open(); }, &message), 409);
  // The working directory belongs to the whole process, so it is put back before the checks.
  fs::current_path(before);
  EXPECT_EQ(message, "The configuration path is empty");
  EXPECT_FALSE(Session().Connected());
  EXPECT_TRUE(FolderIsEmpty(Folder()));
}

TEST_F(SessionComponent, LoginAsksTheHandlerThenTheDialogThenFails) {
  // Neither: the engine refuses the login, and the session is left closed.
  std::string message;
  // Only the user name is set, so the engine has no correct password to accept.
  Session().SetLoginUser("Administrator");
  EXPECT_EQ(ErrorCodeOf([&] { Session().Open(); }, &message), 501);
  EXPECT_EQ(message, "Login failed (The user name or password is incorrect)");
  EXPECT_FALSE(Session().Connected());

  // The dialog a program installs.
  std::string shownUser;
  // The dialog is installed on the class, not on one session. It receives the user name already
  // set, fills in the password and returns true to let the login go on.
  TQLXSession::SetLoginDialog([&](std::string& user, std::string& password) {
    shownUser = user;
    password = kAdminPassword;
    return true;
  });
  Session().Open();
  EXPECT_EQ(shownUser, "Administrator");
  Session().Close();

  // The session's own handler comes first; clearing Continue gives up.
  Session().SetOnLogin([&](TQLXSession& sender, std::string&, std::string&, bool& go) {
    EXPECT_EQ(&sender, &Session());
    go = false;
  });
  // The dialog is still installed and would supply the right password, yet the login fails: once
  // the handler has given up, the dialog does not step in. The code is 501 as before, and only the
  // text in brackets tells the two cases apart.
  EXPECT_EQ(ErrorCodeOf([&] { Session().Open(); }, &message), 501);
  EXPECT_EQ(message, "Login failed (Login aborted)");
  // This handler leaves the Continue flag alone, and the login proceeds with the name and password
  // it filled in.
  Session().SetOnLogin([](TQLXSession&, std::string& user, std::string& password, bool&) {
    user = "Administrator";
    password = kAdminPassword;
  });
  Session().Open();
  EXPECT_TRUE(Session().Connected());
}

TEST_F(SessionComponent, OptionsAreAdjustedAndReachTheEngineSession) {
  TQLXSessionOptions options;
  // Out-of-range values are adjusted rather than refused: the negative retry count and wait time
  // become 0, and the progress interval of 50 is raised to 100.
  options.RecordLockRetryCount = -3;
  options.RecordLockWaitTime = -1;
  options.ProgressTimeInterval = 50;
  options.RecordLockProtocol = TQLXRecordLockProtocol::lpOptimistic;
  options.ForceBufferFlush = true;
  Session().SetOptions(options);
  EXPECT_EQ(Session().Options().RecordLockRetryCount, 0);
  EXPECT_EQ(Session().Options().RecordLockWaitTime, 0);
  EXPECT_EQ(Session().Options().ProgressTimeInterval, 100);
  UseAdministrator(Session());
  // Asking for the session manager connects the session; there is no Open in this test, yet
  // SetOptions is refused below as on an open session.
  qlx::TQLXSessionManager& manager = Session().GetSessionManager();
  EXPECT_EQ(manager.RecordLockRetryCount(), 0);
  // The engine session holds the protocol as a number, and lpOptimistic arrives there as 1.
  EXPECT_EQ(manager.RecordLockProtocol(), 1);
  EXPECT_TRUE(manager.ForceBufferFlush());
  EXPECT_EQ(manager.ProgressObject().Interval(), 100);
  EXPECT_EQ(DatabaseErrorOf([&] { Session().SetOptions({}); }),
            "Cannot perform this operation on an open session");
  Session().SetKeepConnections(false);  // allowed while connected
}

TEST_F(SessionComponent, NamesAreUniqueWithoutRegardToCase) {
  TQLXSession first;
  TQLXSession second;
  first.SetSessionName("Stock");
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetSessionName("STOCK"); }),
            "Session name 'STOCK' already exists");
  // The refused name leaves the session as it was, still without a name.
  EXPECT_EQ(second.SessionName(), "");
  first.SetSessionName("STOCK");  // its own name in other letters
  // The lookup ignores letter case and the trailing blank, so "stock " finds the session named
  // "STOCK".
  EXPECT_EQ(Engine().FindSession("stock "), &first);
}

TEST_F(SessionComponent, LocalSettingsApplyOnlyWhenTheEngineSaysSo) {
  const std::string local = Folder() + "/local";
  fs::create_directory(local);
  TQLXEngineSettings settings = Session().LocalSettings();
  settings.ConfigPath = local;
  // The extension is given without a dot, and SetLocalSettings adds it.
  settings.LogExtension = "Lg";
  Session().SetLocalSettings(settings);
  EXPECT_EQ(Session().LocalSettings().LogExtension, ".Lg");
  UseAdministrator(Session());
  // The local settings are already in place but the engine's switch is off, so the files go to the
  // engine's folder and not to the local one.
  Session().Open();
  EXPECT_TRUE(fs::exists(Folder() + "/QLXConfig.QLXCfg"));
  EXPECT_FALSE(fs::exists(local + "/QLXConfig.QLXCfg"));
  Session().Close();
  // The switch is changed with the session closed and the engine stopped; the next Open starts the
  // engine again, now with the session's own path and log extension.
  Engine().SetActive(false);
  Engine().SetUseLocalSessionEngineSettings(true);
  Session().Open();
  EXPECT_TRUE(fs::exists(local + "/QLXConfig.QLXCfg"));
  EXPECT_TRUE(fs::exists(local + "/QLXConfig.Lg"));
}

TEST_F(SessionComponent, ExecuteRunsOnTheConfigurationAndLetsItGo) {
  UseAdministrator(Session());
  std::string message;
  // The engine's code 700 shows that Execute connected the session and got as far as the
  // statement. The failure does not disconnect it.
  EXPECT_EQ(ErrorCodeOf([&] { Session().Execute("SELECT * FROM Nowhere"); }, &message), 700);
  EXPECT_NE(message.find("Nowhere does not exist"), std::string::npos) << message;
  EXPECT_TRUE(Session().Connected());
  // The temporary component of "Configuration" stays open unused while the
  // session keeps connections, and goes after its last use otherwise.
  TQLXDatabase* configuration = Session().FindDatabase("configuration");
  ASSERT_NE(configuration, nullptr);
  EXPECT_TRUE(configuration->Temporary());
  EXPECT_EQ(configuration->UseCount(), 0);
  EXPECT_TRUE(configuration->Connected());
  Session().SetKeepConnections(false);
  Session().Close();
  EXPECT_EQ(Session().FindDatabase("Configuration"), nullptr);
  Session().Open();
  // Without kept connections the temporary component must go after a failing statement as well,
  // not just after a successful one.
  EXPECT_EQ(ErrorCodeOf([&] { Session().Execute("SELECT * FROM Nowhere"); }), 700);
  EXPECT_EQ(Session().FindDatabase("Configuration"), nullptr);
}

// Two sessions of one process, as a program holds them: each reads the
// configuration's tables through its own database component, also while
// the other's query of the same table stands open, and the next query of
// one counts a user the other made or dropped.
TEST_F(SessionComponent, TwoSessionsReadTheConfigurationTablesSideBySide) {
  TQLXSession sessions[2];
  TQLXDatabase databases[2];
  const std::string names[2] = {"One", "Two"};
  // Each database is tied to its session by name and has a name of its own, ConfigOne or
  // ConfigTwo, though both stand for the same configuration.
  for (int i = 0; i < 2; ++i) {
    sessions[i].SetSessionName(names[i]);
    UseAdministrator(sessions[i]);
    databases[i].SetSessionName(names[i]);
    databases[i].SetDatabaseName("Config" + names[i]);
    databases[i].SetDatabase("Configuration");
  }
  // A new query for each call makes each count a fresh read, so a change made by the other session
  // can show up in it.
  const auto count = [&](int i, const std::string& table) {
    TQLXQuery query;
    query.SetSessionName(names[i]);
    query.SetDatabaseName("Config" + names[i]);
    query.SetSQLText("SELECT COUNT(*) AS N FROM \"" + table + "\"");
    query.Open();
    return query.FieldByName("N").AsInteger();
  };
  for (const char* table : {"Users", "Databases", "Backups", "LogEvents", "Stores", "Jobs"}) {
    SCOPED_TRACE(table);
    TQLXQuery open;
    open.SetSessionName("One");
    open.SetDatabaseName("ConfigOne");
    open.SetSQLText(std::string("SELECT * FROM \"") + table + "\"");
    open.Open();
    // An empty string means that no error was raised; the count itself does not matter here.
    // Session Two reads the table while session One's query on it is still open.
    EXPECT_EQ(DatabaseErrorOf([&] { count(1, table); }), "");
    open.Close();
    EXPECT_EQ(DatabaseErrorOf([&] { count(1, table); }), "");
    EXPECT_EQ(DatabaseErrorOf([&] { count(0, table); }), "");
  }
  // The count at the start serves as the baseline, so the test does not depend on how many users a
  // new configuration has.
  const std::int64_t users = count(0, "Users");
  EXPECT_EQ(count(1, "Users"), users);
  sessions[0].Execute("CREATE USER \"Zoe\" PASSWORD 'Pass word 1'");
  EXPECT_EQ(count(1, "Users"), users + 1);
  sessions[0].Execute("DROP USER \"Zoe\"");
  EXPECT_EQ(count(1, "Users"), users);
  EXPECT_EQ(count(0, "Users"), users);
  // The reading session's own change first, then the other's.
  sessions[1].Execute("CREATE USER \"Zoe\" PASSWORD 'Pass word 1'");
  sessions[0].Execute("DROP USER \"Zoe\"");
  EXPECT_EQ(count(1, "Users"), users);
}

// An auto-named session is named after the component and its number, and
// its owner's databases and datasets follow it, also when they join later
// and when the session is renamed.
TEST_F(SessionComponent, AnAutoNamedSessionNamesTheDatabasesAndDataSetsOfItsOwner) {
  TQLXComponentOwner form;
  TQLXSession session;
  // This is the component's name, from which the session name is built later; it is not the
  // session name itself.
  session.SetName("Session1");
  UseAdministrator(session);
  form.InsertComponent(session);
  TQLXDatabase database;  // made on DefaultSession
  database.SetDatabaseName("Config");
  database.SetDatabase("Configuration");
  form.InsertComponent(database);
  TQLXQuery query;
  query.SetDatabaseName("Config");
  query.SetSQLText("SELECT 1 AS X");
  form.InsertComponent(query);

  // Turning the option on names the session from its component name and the engine's number,
  // "Session1" and 1 giving "Session1_1", and passes that name to the database and query already
  // in the owner.
  session.SetAutoSessionName(true);
  EXPECT_EQ(session.SessionName(), "Session1_1");
  EXPECT_EQ(database.SessionName(), "Session1_1");
  EXPECT_EQ(database.Session(), &session);
  EXPECT_EQ(query.SessionName(), "Session1_1");
  // The query reaches the owner's database through the new session name, so opening it connects
  // the auto-named session and leaves the default one closed.
  query.Open();
  EXPECT_EQ(query.Database(), &database);
  EXPECT_TRUE(session.Connected());
  EXPECT_FALSE(Session().Connected());
  // Joining the owner is enough for a later component to take over the session name.
  TQLXTable later;
  form.InsertComponent(later);
  EXPECT_EQ(later.SessionName(), "Session1_1");
  EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("Other"); }),
            "Cannot perform this operation on the open auto-session");
  query.Close();
  session.Close();
  // A new component name changes the prefix but keeps the number, and the owner's database and
  // table follow without being touched.
  session.SetName("Stock");
  EXPECT_EQ(session.SessionName(), "Stock_1");
  EXPECT_EQ(database.SessionName(), "Stock_1");
  EXPECT_EQ(later.SessionName(), "Stock_1");

  // Numbers are the engine's: the next auto-named session takes the next
  // one, and a number given back is handed out again.
  TQLXSession second;
  second.SetName("Second");
  second.SetAutoSessionName(true);
  EXPECT_EQ(second.SessionName(), "Second_2");
  // Turning the option off keeps the name Stock_1 but gives number 1 back.
  session.SetAutoSessionName(false);
  EXPECT_EQ(session.SessionName(), "Stock_1");
  // With the session renamed, the name Stock_1 is free too. Number 2 is still in use by the second
  // session, so the third gets the returned 1 and becomes Third_1, not Third_3.
  session.SetSessionName("Own");
  TQLXSession third;
  third.SetName("Third");
  third.SetAutoSessionName(true);
  EXPECT_EQ(third.SessionName(), "Third_1");
}

TEST_F(SessionComponent, AnAutoNamedSessionIsItsOwnersOnlySessionAndARefusalChangesNothing) {
  // The owner is held by pointer so that the test can destroy it while its components still exist.
  auto form = std::make_unique<TQLXComponentOwner>();
  TQLXSession first;
  first.SetName("First");
  TQLXSession second;
  second.SetName("Second");
  form->InsertComponent(first);
  form->InsertComponent(second);
  // Neither session has been opened; the presence of another session in the same owner is enough
  // for the refusal.
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetAutoSessionName(true); }),
            "The open auto-session can be the only open session");
  EXPECT_FALSE(second.AutoSessionName());
  form->RemoveComponent(second);
  first.SetAutoSessionName(true);
  // The rule also holds from the other side: an owner with an auto-named session takes no further
  // session, and the refused one is left without an owner.
  EXPECT_EQ(DatabaseErrorOf([&] { form->InsertComponent(second); }),
            "This auto-session already exists");
  EXPECT_EQ(second.Owner(), nullptr);

  // A database of the owner that is open cannot follow: the session keeps
  // its name and gives its number back.
  first.SetAutoSessionName(false);
  // Turning the option off would leave the generated name in place, so the plain name is set
  // again; the check below can then tell an unchanged name from a generated one.
  first.SetSessionName("First");
  TQLXDatabase database;
  database.SetDatabaseName("Config");
  database.SetDatabase("Configuration");
  UseAdministrator(Session());
  // The database is on the default session and is opened before it joins the owner, so it cannot
  // take another session name when the option is turned on.
  database.Open();
  form->InsertComponent(database);
  EXPECT_EQ(DatabaseErrorOf([&] { first.SetAutoSessionName(true); }),
            "Cannot perform this operation on an open database");
  EXPECT_FALSE(first.AutoSessionName());
  EXPECT_EQ(first.SessionName(), "First");
  second.SetAutoSessionName(true);
  // Getting number 1 proves that the failed attempt returned it. The second session may be
  // auto-named now because it no longer belongs to the owner.
  EXPECT_EQ(second.SessionName(), "Second_1");

  // The owner goes first: its components stay and belong to none.
  form.reset();
  EXPECT_EQ(first.Owner(), nullptr);
}

}  // namespace
}  // namespace quillbase::testing
