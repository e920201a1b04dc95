/*
 * Checks how modules are loaded, refused, called and unloaded, using real shared libraries. The
 * fixtures copy built libraries into a temporary folder and attach a module object to a test root,
 * which acts as its host. A test then takes the module through Prepare, calls on an opened
 * instance, CloseInstance and Release. The root supplies the settings and collects notices, log
 * lines and callback texts, so assertions cover both the module's state and what the host was
 * told. The last test reaches the same calls through a catalog routine, which opens and closes its
 * module itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxmodule.h"
#include "qlxmodulelib.h"
#include "qlxparam.h"
#include "qlxcatalog.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "configobj_test_support.h"
#include "textmodule_test_root.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;

// The fixture only copies from this folder. Its chmod calls go to the copies, so the built
// libraries keep their permissions.
const std::string kBuiltModules = QLX_TEST_MODULES_DIR;

// A configuration root that hosts modules: its ModulesPath is a fresh
// folder holding copies of the test modules, and it records what the
// modules tell it.
class TModuleTestRoot : public TQLXConfigObject, public TQLXModuleHost {
 public:
  explicit TModuleTestRoot(std::string modulesPath, Int32 characterSet = CHARSET_ANSI)
      : TQLXConfigObject(nullptr), modulesPath_(std::move(modulesPath)), charset_(characterSet) {}

  // A module's declared character set is checked against this one in Prepare, so a test that needs
  // both outcomes builds one root per set.
  Int32 GetCharacterSet() const override { return charset_; }
  Int64 GetVersion() const override { return ENGINE_METADATA_VERSION; }

  std::string ModulesPath() const override { return modulesPath_; }
  bool KeepModulesLoaded() const override { return keep; }
  void NotifyModuleLoaded(TQLXModule&) override { ++loadedNotices; }
  void NotifyModuleLoadFailed(TQLXModule&, const EQLXException&) override {}
  void NotifyModuleUnloaded(TQLXModule&) override { ++unloadedNotices; }
  void LogModuleLoad(const TQLXModule&, const std::string& fullPath, bool loaded,
                     const std::string& detail) override {
    // Gives one entry per load attempt, such as "refused /dir/link.so: reason"; without a detail
    // the colon is left out too. Tests match the start of the entry, so the words "loaded " and
    // "refused " must stay first.
    loadLog.push_back((loaded ? "loaded " : "refused ") + fullPath + (detail.empty() ? "" : ": " + detail));
  }
  // Nine characters long, and the test of the "Path" routine expects 9 in its outputs, so a new
  // text here changes that result.
  std::string ModuleConfigurationPath() override { return "/cfg/path"; }
  std::string ModuleTemporaryPath() override { return "/tmp"; }
  bool ModuleProgress(Int32) override { return true; }
  void ModuleStatusMessage(const std::string& text) override { statusMessages.push_back(text); }
  void ModuleLogMessage(const std::string& text) override {
    // Deliberately not an EQLXException: the callback has to stop exceptions of other types as
    // well. It is thrown before the text is stored, so a refused message leaves logMessages as it
    // was.
    if (throwOnLog) throw std::runtime_error("the log is gone");
    logMessages.push_back(text);
  }

  // While true, the last Release leaves the library in the process. A test that sets it has to
  // call Unload(true) if it expects the library to be gone afterwards.
  bool keep = false;
  bool throwOnLog = false;
  // Compared with unloadedNotices to show that the notices come in pairs, even when the load
  // itself fails.
  Int32 loadedNotices = 0;
  Int32 unloadedNotices = 0;
  std::vector<std::string> loadLog;
  std::vector<std::string> logMessages;
  std::vector<std::string> statusMessages;

 private:
  std::string modulesPath_;
  Int32 charset_;
};

// Gives each test its own modules folder, filled with three built modules. The folder lies one
// level below the temporary one, so a path such as "../outside.so" leaves the modules folder but
// still ends inside the temporary folder.
class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() {
    modulesDir_ = folder_ / "modules";
    fs::create_directory(modulesDir_);
    // Sets the mode explicitly so that it doesn't depend on the umask. With a umask of 0002 the
    // folder would be 0775, and places writable by others are refused by the load.
    chmod(modulesDir_.c_str(), 0755);
    for (const char* name : {"routines_module.so", "nokind_module.so", "unicodeonly_module.so"})
      Install(name, name);
  }

  // Copies a built module into ModulesPath as target.
  std::string Install(const std::string& built, const std::string& target) {
    const std::string path = modulesDir_ + "/" + target;
    // Needed for targets such as "sub/r.so"; a folder that exists already is left alone, together
    // with its mode.
    fs::create_directories(fs::path(path).parent_path());
    // Without overwrite_existing, installing a second time under the same name would throw.
    fs::copy_file(kBuiltModules + "/" + built, path, fs::copy_options::overwrite_existing);
    // Has to follow the copy, because copy_file carries over the permissions of the built file,
    // and a group-writable copy would be refused.
    chmod(path.c_str(), 0755);
    return path;
  }

  // The name "m" is part of the error texts the tests compare. The module keeps using the root as
  // its host, so the root must outlive it.
  std::unique_ptr<TQLXModule> Module(TModuleTestRoot& root, const std::string& filePath) {
    auto module = std::make_unique<TQLXModule>(&root);
    module->SetName("m");
    module->SetFilePath(filePath);
    return module;
  }

  // Runs f and answers the 202 message it raised.
  template <typename F>
  static std::string ModuleError(F&& f) {
    // Other exception types pass through and fail the test. A wrong error code is reported but the
    // message is still returned, and when nothing is raised the caller gets an empty text besides
    // the failure.
    try {
      f();
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecModule);
      return e.ErrorMsg();
    }
    ADD_FAILURE() << "no error raised";
    return {};
  }

  testing::TempFolder folder_;
  std::string modulesDir_;
};

TEST_F(ModuleTest, RelativeAndAbsolutePathsInsideModulesPathLoad) {
  TModuleTestRoot root(modulesDir_);
  const std::string nested = Install("routines_module.so", "sub/r.so");
  for (const std::string& filePath : {std::string("routines_module.so"), std::string("sub/r.so"), nested}) {
    auto module = Module(root, filePath);
    // GetFullPath only puts the modules folder before a relative path and returns an absolute one
    // as it is. It doesn't resolve links, unlike the path in the load log below.
    EXPECT_EQ(module->GetFullPath(), filePath[0] == '/' ? filePath : modulesDir_ + "/" + filePath);
    module->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
    EXPECT_TRUE(module->Loaded()) << filePath;
    module->Release();
    EXPECT_FALSE(module->Loaded());
  }
  EXPECT_EQ(root.loadLog.size(), 3u);
  // The log holds the resolved path, so the expected folder goes through canonical as well;
  // otherwise a temporary folder reached by a link would fail the comparison.
  EXPECT_EQ(root.loadLog[0].rfind("loaded " + fs::canonical(modulesDir_).string() + "/routines_module.so", 0), 0u)
      << root.loadLog[0];
}

// Every way out of ModulesPath is refused before the library is opened.
TEST_F(ModuleTest, PathsLeavingModulesPathAreRefusedUnloaded) {
  // The same valid library with an acceptable mode, so its location is the only reason left to
  // refuse it.
  const std::string outside = folder_ / "outside.so";
  fs::copy_file(kBuiltModules + "/routines_module.so", outside);
  chmod(outside.c_str(), 0755);
  // The link's own name is inside the modules folder and only its target is outside, so this case
  // passes only if links are resolved before the folder check.
  fs::create_symlink(outside, modulesDir_ + "/link.so");
  const std::string writable = Install("routines_module.so", "writable.so");
  // Write permission for the group alone is enough for a refusal; others have none in 0775.
  chmod(writable.c_str(), 0775);
  fs::create_directory(modulesDir_ + "/open");
  Install("routines_module.so", "open/r.so");
  // The library inside stays at 0755, so here it is the folder's mode that causes the refusal.
  // Whoever can write to the folder could replace the file.
  chmod((modulesDir_ + "/open").c_str(), 0777);

  struct Case {
    std::string filePath;
    std::string reason;
  };
  // Both ".." paths lead to outside.so: from the modules folder, "sub/../../" goes one level down
  // and two up. No sub folder exists in this test, yet the expected reason is the "..", not a
  // missing file.
  const std::vector<Case> cases = {
      {outside, "is outside the modules folder"},
      {"../outside.so", "may not contain \"..\""},
      {"sub/../../outside.so", "may not contain \"..\""},
      {"link.so", "is outside the modules folder"},
      {"writable.so", "is writable by other users"},
      {"open/r.so", "is writable by other users"},
  };
  for (const Case& c : cases) {
    // A new root for each case keeps the load log down to the single entry checked below.
    TModuleTestRoot root(modulesDir_);
    auto module = Module(root, c.filePath);
    const std::string message = ModuleError([&] { module->Prepare(MODULE_KIND_EXTERNAL_ROUTINES); });
    EXPECT_EQ(message.rfind("An error occurred with the module m (The module could not be loaded (OS Error: ", 0), 0u)
        << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << c.filePath << ": " << message;
    EXPECT_FALSE(module->Loaded());
    EXPECT_EQ(module->LoadCount(), 0);
    ASSERT_EQ(root.loadLog.size(), 1u);
    EXPECT_EQ(root.loadLog[0].rfind("refused ", 0), 0u);
  }
  // Checked once after the loop, since the absolute path, both ".." paths and the link all point
  // to this one library.
  EXPECT_FALSE(IsLibraryLoaded(outside));
}

TEST_F(ModuleTest, NoModulesPathLoadsNothing) {
  TModuleTestRoot root("");
  auto module = Module(root, "routines_module.so");
  // Asking for the kind answers a value even though nothing can be loaded, while Prepare raises an
  // error for the same condition.
  EXPECT_EQ(module->GetModuleType(), MODULE_KIND_NOT_LOADED);
  EXPECT_EQ(ModuleError([&] { module->Prepare(0); }),
            "An error occurred with the module m (The module could not be loaded (OS Error: no "
            "modules folder is set))");
}

TEST_F(ModuleTest, MissingOrInvalidLibraryReportsTheLoaderText) {
  TModuleTestRoot root(modulesDir_);
  auto missing = Module(root, "missing.so");
  // Only the folder is resolved, because canonical throws for a file that doesn't exist.
  const std::string missingPath = fs::canonical(modulesDir_).string() + "/missing.so";
  EXPECT_EQ(ModuleError([&] { missing->Prepare(MODULE_KIND_EXTERNAL_ROUTINES); }),
            "An error occurred with the module m (The module could not be loaded (OS Error: " +
                missingPath + ": cannot open shared object file: No such file or directory))");
  EXPECT_EQ(missing->GetModuleType(), MODULE_KIND_NOT_LOADED);
  EXPECT_EQ(missing->LoadCount(), 0);
  // The notices stay paired: the session's open lock is released again.
  EXPECT_EQ(root.loadedNotices, root.unloadedNotices);

  const std::string text = modulesDir_ + "/text.so";
  { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs("not a library", f); std::fclose(f); }
  // With this mode the file passes the permission check, so the refusal has to come from the
  // loader. Its wording after the path is not compared.
  chmod(text.c_str(), 0755);
  auto invalid = Module(root, "text.so");
  const std::string message = ModuleError([&] { invalid->Prepare(0); });
  EXPECT_NE(message.find("(OS Error: " + fs::canonical(text).string() + ": "), std::string::npos) << message;
}

TEST_F(ModuleTest, KindAndCharacterSetChecks) {
  TModuleTestRoot ansi(modulesDir_);
  TModuleTestRoot unicode(modulesDir_, CHARSET_UNICODE);

  auto noKind = Module(ansi, "nokind_module.so");
  // No Prepare came before this, so the question itself has to look into the library. LoadCount is
  // still 0 at the end, which shows that asking leaves no load behind.
  EXPECT_EQ(noKind->GetModuleType(), MODULE_KIND_NONE);
  EXPECT_EQ(noKind->GetModuleTypeName(), "");
  // "a External" is intended here: the kind's name is put into a fixed sentence, as in the Text
  // Filter message further down.
  const std::string notRoutines =
      "An error occurred with the module m (The module is not a External Routines module)";
  EXPECT_EQ(ModuleError([&] { noKind->Prepare(MODULE_KIND_EXTERNAL_ROUTINES); }), notRoutines);
  EXPECT_EQ(ModuleError([&] { noKind->CheckModuleType(MODULE_KIND_EXTERNAL_ROUTINES); }), notRoutines);
  EXPECT_EQ(noKind->LoadCount(), 0);

  // Without a character-set entry point: accepted for both sets.
  for (TModuleTestRoot* root : {&ansi, &unicode}) {
    auto routines = Module(*root, "routines_module.so");
    EXPECT_EQ(routines->GetModuleTypeName(), "External Routines");
    EXPECT_EQ(routines->GetCharacterSetName(), "");
    routines->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
    EXPECT_EQ(ModuleError([&] { routines->Prepare(MODULE_KIND_TEXT_FILTER); }),
              "An error occurred with the module m (The module is not a Text Filter module)");
    // One Release for the one Prepare that succeeded; the refused one above must not be paired
    // with a Release.
    routines->Release();
  }

  auto unicodeOnly = Module(ansi, "unicodeonly_module.so");
  EXPECT_EQ(unicodeOnly->GetCharacterSetName(), "Unicode");
  EXPECT_EQ(ModuleError([&] { unicodeOnly->Prepare(MODULE_KIND_EXTERNAL_ROUTINES); }),
            "An error occurred with the module m (The module is not compiled to use the ANSI "
            "character set)");

  // Built for Unicode, it prepares there, but its open fails and its
  // routine entry points are missing.
  auto prepared = Module(unicode, "unicodeonly_module.so");
  // Prepare succeeds although the routine entry points are missing. They are reported only by the
  // call that needs them.
  prepared->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
  EXPECT_EQ(ModuleError([&] { prepared->OpenInstance(); }),
            "An error occurred with the module m (An error occurred with the module call "
            "OpenQLXModule (OS Error: " + GetSystemErrorText(EACCES) + "))");
  auto params = TQLXValues::Create<TQLXParamValues>(csUnicode);
  // There is no instance to pass because OpenInstance failed. The call stops at the missing entry
  // point, so the null handle doesn't matter.
  const std::string missing = ModuleError([&] { prepared->CallRoutine(nullptr, "r", *params); });
  EXPECT_EQ(missing.rfind("An error occurred with the module m (An error occurred with the module "
                          "call CallQLXRoutine (OS Error: ", 0), 0u) << missing;
  EXPECT_NE(missing.find("undefined symbol: CallQLXRoutine"), std::string::npos) << missing;
  prepared->Release();
}

TEST_F(ModuleTest, LoadCountAndCachedModules) {
  TModuleTestRoot root(modulesDir_);
  const std::string path = fs::canonical(modulesDir_ + "/routines_module.so");
  auto module = Module(root, "routines_module.so");
  module->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
  module->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
  // Two Prepares make a count of 2, so this Release brings it to 1 and the library stays; the next
  // one reaches 0 and unloads it. The host hears of one load and one unload in all.
  module->Release();
  EXPECT_TRUE(module->Loaded());
  EXPECT_TRUE(IsLibraryLoaded(path));
  module->Release();
  EXPECT_FALSE(module->Loaded());
  EXPECT_FALSE(IsLibraryLoaded(path));
  EXPECT_EQ(root.loadedNotices, 1);
  EXPECT_EQ(root.unloadedNotices, 1);

  root.keep = true;
  module->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
  module->Release();
  EXPECT_TRUE(module->Loaded());
  EXPECT_TRUE(module->Prepared());
  EXPECT_TRUE(IsLibraryLoaded(path));
  // The unload notice follows the last Release, not the library's departure: it is counted here
  // although the library is still in the process.
  EXPECT_EQ(root.unloadedNotices, 2);
  // A later load finds the library in place and is not announced again.
  module->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
  EXPECT_EQ(root.loadedNotices, 2);
  EXPECT_EQ(root.loadLog.size(), 2u);
  // Removes the library even though the Prepare just before it was never matched by a Release.
  module->Unload(true);
  EXPECT_FALSE(module->Loaded());
  EXPECT_FALSE(IsLibraryLoaded(path));
}

TEST_F(ModuleTest, StoredFormLockAndSqlTexts) {
  TModuleTestRoot root(modulesDir_);
  auto module = Module(root, "it's.so");
  // Covers the quoting rules of the SQL text: the double quote in the name and the single quote in
  // the path are each doubled, and the line break that ends the description is dropped.
  module->SetName("a\"b");
  module->SetDescription("Routines\r\n");
  module->SetLockNumber(1);
  // Both kinds must name the same region, since locks on different regions would not exclude each
  // other.
  for (auto kind : {TQLXConfigLockType::Shared, TQLXConfigLockType::Exclusive}) {
    EXPECT_EQ(module->GetLockPosition(kind), 50343938);
    EXPECT_EQ(module->GetLockLength(kind), 4096);
  }
  EXPECT_EQ(module->GetLockPosition(TQLXConfigLockType::Read), 0);
  EXPECT_EQ(module->GetLockLength(TQLXConfigLockType::Write), 0);
  EXPECT_EQ(module->GetCreateSQL(0),
            "CREATE MODULE \"a\"\"b\"\r\nPATH 'it''s.so'\r\nDESCRIPTION 'Routines'");
  EXPECT_EQ(module->GetCreateSQL(TQLXModule::CREATE_SQL_MASKED),
            "CREATE MODULE \"a\"\"b\"\r\nPATH ''\r\nDESCRIPTION 'Routines'");
  EXPECT_EQ(module->GetDropSQL(0), "DROP MODULE \"a\"\"b\"");

  TQLXMemoryStream stream(CHARSET_ANSI);
  module->SaveToStream(stream, false);
  TQLXModule copy(&root);
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_EQ(copy.FilePath(), "it's.so");
  EXPECT_EQ(copy.LockNumber(), 1);
  // Loading must consume exactly what saving wrote, so a field added to one of the two methods has
  // to be added to the other in the same place.
  EXPECT_EQ(stream.GetRemaining(), 0);
}

// Adds a prepared module with one open instance, so each test can call routines at once. Teardown
// goes in reverse: the instance is closed while the library is still loaded, and only then is the
// load released.
class ModuleRoutineTest : public ModuleTest {
 protected:
  void SetUp() override {
    module_ = Module(root_, "routines_module.so");
    module_->Prepare(MODULE_KIND_EXTERNAL_ROUTINES);
    handle_ = module_->OpenInstance();
  }
  void TearDown() override {
    module_->CloseInstance(handle_);
    // CloseInstance clears the caller's handle, so a closed instance can't be used again by
    // mistake.
    EXPECT_EQ(handle_, nullptr);
    module_->Release();
  }

 public:
  // IN a = 7, OUT b = -3, INOUT c = 5, RETURNS Result = -4.
  static std::unique_ptr<TQLXParamValues> Params() {
    // Static and public because the ExternalRoutine test, which doesn't use this fixture, builds
    // its parameters here too.
    auto list = TQLXValues::Create<TQLXParamValues>(csAnsi);
    const std::pair<const char*, TQLXParamMode> specs[] = {{"a", TQLXParamMode::In},
                                                           {"b", TQLXParamMode::Out},
                                                           {"c", TQLXParamMode::InOut},
                                                           {"Result", TQLXParamMode::Returns}};
    // The starting values of b, c and Result differ from what "Echo" answers, so a value that was
    // never written back shows up in the comparison.
    const Int32 values[] = {7, -3, 5, -4};
    for (size_t i = 0; i < 4; ++i) {
      auto param = TQLXContainedValue::Create<TQLXParamValue>(csAnsi);
      param->SetDataType(DT_INTEGER);
      param->SetName(specs[i].first);
      param->SetMode(specs[i].second);
      param->SetAsInteger(values[i]);
      list->Add(std::move(param));
    }
    return list;
  }
  static std::vector<Int32> Values(const TQLXParamValues& params) {
    std::vector<Int32> values;
    for (Int32 i = 0; i < params.Count(); ++i) values.push_back(params.Item(i)->GetAsInteger());
    return values;
  }

 protected:

  // The base class is constructed first, so modulesDir_ is already set here. Declared before
  // module_, the root is also destroyed after it.
  TModuleTestRoot root_{modulesDir_};
  std::unique_ptr<TQLXModule> module_;
  TQLXModuleInstance handle_ = nullptr;
};

TEST_F(ModuleRoutineTest, InOutInOutAndReturnsRoundTrip) {
  auto params = Params();
  module_->CallRoutine(handle_, "Echo", *params);
  // a is an IN parameter and keeps its 7. Only b, c and Result come back, which are the three
  // values counted below.
  EXPECT_EQ(Values(*params), (std::vector<Int32>{7, 14, 12, 107}));
  // The output form the engine read: three values of 5 bytes, no headers.
  EXPECT_EQ(module_->ExchangeStream().Size(), 15);
}

TEST_F(ModuleRoutineTest, OutputSizeZeroLeavesValues) {
  auto params = Params();
  module_->CallRoutine(handle_, "NoOutput", *params);
  // No output means no change: OUT and RETURNS parameters keep the caller's values and are not
  // reset.
  EXPECT_EQ(Values(*params), (std::vector<Int32>{7, -3, 5, -4}));
}

// Lengths the module answers are checked before anything is read.
TEST_F(ModuleRoutineTest, BadAnswersAreModuleExecutionErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"OverLong", "the module call GetQLXOutputParams answered the length 4096 for a buffer of 5"},
      {"Negative", "the module call GetQLXOutputParams answered the length -1"},
      {"Short", "delivered fewer bytes than the output parameters need"},
      {"Fail", "Fail failed on purpose"},
  };
  for (const auto& c : cases) {
    const std::string routine = c.first;
    const std::string detail = c.second;
    auto params = Params();
    const std::string message = ModuleError([&] { module_->CallRoutine(handle_, routine, *params); });
    EXPECT_EQ(message.rfind("An error occurred with the module m (Module execution error: ", 0), 0u)
        << message;
    EXPECT_NE(message.find(detail), std::string::npos) << routine << ": " << message;
    // "Short" is left out because its lack of bytes may show only while the values are being read,
    // when earlier parameters can already have changed. The other failures must leave the whole
    // list untouched.
    if (routine != "Short") {
      EXPECT_EQ(Values(*params), (std::vector<Int32>{7, -3, 5, -4})) << routine;
    }
  }
}

TEST_F(ModuleRoutineTest, CallbackAnswersAndNeverLetsAnExceptionThrough) {
  auto params = Params();
  module_->CallRoutine(handle_, "Log", *params);
  EXPECT_EQ(root_.logMessages, std::vector<std::string>{"hello from the module"});
  ASSERT_EQ(root_.statusMessages.size(), 1u);
  // Compared at the full limit, so a text that loses characters before it or runs past it fails.
  EXPECT_EQ(root_.statusMessages[0], std::string(MODULE_CALLBACK_MAX_TEXT, 'x'));

  module_->CallRoutine(handle_, "Path", *params);
  EXPECT_EQ(Values(*params), (std::vector<Int32>{7, 9, 9, 9}));  // "/cfg/path"

  // The host's exception is turned into a refusal that the module sees and reports as its own
  // error. Had it passed through the module's code, this message could not have been produced.
  root_.throwOnLog = true;
  EXPECT_EQ(ModuleError([&] { module_->CallRoutine(handle_, "Log", *params); }),
            "An error occurred with the module m (Module execution error: the callback refused "
            "the log message)");
}

}  // namespace
}  // namespace qlx

namespace qlx {
namespace {

using testing::RaisedEngineError;

// A stored procedure implemented by a module opens an instance of it, calls
// itself there and gives the module's load back when it closes or goes.
TEST(ExternalRoutine, OpensCallsAndClosesItsModule) {
  testing::TTextModuleRoot root(QLX_TEST_MODULES_DIR);
  root.AddModule("Routines", "routines_module.so");
  root.AddModule("Words", "wordgen_module.so");
  // Resolved first, because the loaded library is looked up by this path.
  const std::string library =
      std::filesystem::canonical(std::string(QLX_TEST_MODULES_DIR) + "/routines_module.so");
  TQLXCatalog catalog(&root);
  TQLXProcedures& procedures = catalog.DefaultSchema()->Procedures();
  // The routine stays owned by this pointer and is never added to the list, so resetting the
  // pointer below really destroys it.
  auto made = procedures.NewOwnedMember(root.SystemUser());
  auto& echo = static_cast<TQLXRoutine&>(*made);
  echo.SetName("Echo");
  echo.SetImplementation(ROUTINE_IMPLEMENTATION_EXTERNAL);
  echo.SetModuleName("Routines");

  auto params = ModuleRoutineTest::Params();
  // Calling doesn't open the module implicitly; before OpenExternalRoutine it is an error.
  EXPECT_EQ(RaisedEngineError([&] { echo.CallExternalRoutine(*params); }).ErrorCode(), ecModule);
  echo.OpenExternalRoutine();
  echo.OpenExternalRoutine();  // once open, nothing more is loaded
  EXPECT_TRUE(IsLibraryLoaded(library));
  echo.CallExternalRoutine(*params);
  EXPECT_EQ(ModuleRoutineTest::Values(*params), (std::vector<Int32>{7, 14, 12, 107}));
  // One close is enough after the two opens, as the second open added no load.
  echo.CloseExternalRoutine();
  EXPECT_FALSE(echo.ExternalRoutineOpen());
  EXPECT_FALSE(IsLibraryLoaded(library));

  // Destroying an open routine closes it.
  echo.OpenExternalRoutine();
  // echo refers to the destroyed object from here on and must not be used again.
  made.reset();
  EXPECT_FALSE(IsLibraryLoaded(library));

  // A module of another kind is refused and keeps no load; a missing one is 401.
  auto other = procedures.NewOwnedMember(root.SystemUser());
  auto& wrong = static_cast<TQLXRoutine&>(*other);
  wrong.SetName("Echo");
  wrong.SetImplementation(ROUTINE_IMPLEMENTATION_EXTERNAL);
  wrong.SetModuleName("Words");
  EXPECT_EQ(RaisedEngineError([&] { wrong.OpenExternalRoutine(); }).ErrorCode(), ecModule);
  EXPECT_FALSE(wrong.ExternalRoutineOpen());
  // The name is accepted unchecked; a module that doesn't exist is noticed only when the routine
  // is opened.
  wrong.SetModuleName("Gone");
  EXPECT_EQ(RaisedEngineError([&] { wrong.OpenExternalRoutine(); }).ErrorCode(), ecDoesNotExist);
}

}  // namespace
}  // namespace qlx
