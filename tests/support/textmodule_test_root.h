// A configuration root for the tests and benchmarks of text filters and word
// generators: the security root's users and databases, plus Modules,
// TextFilters and WordGenerators (with the built-in "Default"), the module
// host (ModulesPath is the folder the test modules are built in) and the
// text-index hooks, which it answers from its own lists as the configuration
// root does.
#pragma once

#include <string>
#include <vector>

#include "qlxindex.h"
#include "qlxmodule.h"
#include "qlxtextfilter.h"
#include "security_test_root.h"

namespace qlx::testing {

class TTextModuleRoot : public TTestSecurityRoot,
                        public TQLXModuleHost,
                        public TQLXTextModuleHost,
                        public TQLXIndexRoot {
 public:
  explicit TTextModuleRoot(std::string modulesPath) : modulesPath_(std::move(modulesPath)) {
    modules_.SetOwner(this);
    filters_.SetOwner(this);
    generators_.SetOwner(this);
    generators_.AddDefaultGenerator();
  }
  // Instances are closed before their modules go.
  ~TTextModuleRoot() override {
    try {
      filters_.CloseAll();
      generators_.CloseAll();
    } catch (...) {  // a test that left a failing instance behind
    }
  }

  // TQLXModuleHost.
  std::string ModulesPath() const override { return modulesPath_; }
  bool KeepModulesLoaded() const override { return false; }
  void NotifyModuleLoaded(TQLXModule& /*module*/) override {}
  void NotifyModuleLoadFailed(TQLXModule& /*module*/, const EQLXException& /*error*/) override {}
  void NotifyModuleUnloaded(TQLXModule& /*module*/) override {}
  void LogModuleLoad(const TQLXModule& /*module*/, const std::string& /*fullPath*/, bool /*loaded*/,
                     const std::string& /*detail*/) override {}
  std::string ModuleConfigurationPath() override { return modulesPath_; }
  std::string ModuleTemporaryPath() override { return modulesPath_; }
  bool ModuleProgress(Int32 /*percentDone*/) override { return true; }
  void ModuleStatusMessage(const std::string& /*text*/) override {}
  void ModuleLogMessage(const std::string& /*text*/) override {}
  std::vector<TQLXConfigObjects*> ModuleReferenceLists() override {
    return {&TTestSecurityRoot::Databases(), &filters_, &generators_};
  }

  // TQLXTextModuleHost.
  TQLXModules& Modules() override { return modules_; }
  TQLXConfigObjects& Databases() override { return TTestSecurityRoot::Databases(); }

  // TQLXIndexRoot.
  TQLXConfigObject* FindWordGenerator(const std::string& name) override {
    return generators_.FindByName(name, false);
  }
  TQLXConfigObject* FindWordGeneratorByID(Int32 id) override { return generators_.FindByID(id, false); }
  TQLXConfigObject* DefaultWordGenerator() override {
    return generators_.FindByName(DEFAULT_WORD_GENERATOR_NAME, false);
  }
  std::string NextGeneratedWord(TQLXConfigObject& generator, Int32 collation, const std::string& text,
                                Int32& position, bool allowWildcards) override {
    return static_cast<TQLXWordGenerator&>(generator).GetNextWord(collation, text, position,
                                                                  allowWildcards);
  }
  bool FilterText(const std::string& filterType, Int32 collation, const std::string& text,
                  std::string& result) override {
    return filters_.FilterText(filterType, collation, text, result);
  }

  TQLXTextFilters& TextFilters() { return filters_; }
  TQLXWordGenerators& WordGenerators() { return generators_; }

  // A module named name whose library is file (relative to ModulesPath).
  TQLXModule* AddModule(const std::string& name, const std::string& file) {
    TQLXModule* module = Added<TQLXModule>(modules_, name);
    module->SetFilePath(file);
    module->SetLockNumber(modules_.Count());
    return module;
  }
  TQLXTextFilter* AddFilter(const std::string& name, const std::string& type,
                            const std::string& moduleName) {
    TQLXTextFilter* filter = Added<TQLXTextFilter>(filters_, name);
    filter->SetFilterType(type);
    filter->SetModuleName(moduleName);
    return filter;
  }
  TQLXWordGenerator* AddGenerator(const std::string& name, const std::string& moduleName) {
    TQLXWordGenerator* generator = Added<TQLXWordGenerator>(generators_, name);
    generator->SetModuleName(moduleName);
    return generator;
  }

 private:
  template <typename T>
  static T* Added(TQLXConfigObjects& list, const std::string& name) {
    std::unique_ptr<TQLXConfigObject> member = list.NewMember();
    member->SetName(name);
    list.Add(member.get());
    return static_cast<T*>(member.release());
  }

  std::string modulesPath_;
  // Modules first: they outlive the filters and generators that use them.
  TQLXModules modules_{this};
  TQLXTextFilters filters_{this};
  TQLXWordGenerators generators_{this};
};

}  // namespace qlx::testing
