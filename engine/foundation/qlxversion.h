// The engine's version constants and the version texts of modules.
//
// The engine version is a currency (the value times 10,000); the metadata
// version is stamped into configuration and catalog streams, and a stream of
// a higher one is refused. Module version blocks exist only on the platform
// the stored formats were designed on; here every module reads as having
// none, so all its texts are empty.
#pragma once

#include <string>

#include "qlxtypes.h"

namespace qlx {

constexpr Int64 ENGINE_VERSION = 22400;  // 2.24
constexpr Int32 ENGINE_BUILD = 2;

// Metadata stream versions: the stored layouts of configuration and catalog
// streams. A field added to the layout later is read only when the stream's
// version passes its gate; writing always uses the current layout.
constexpr Int64 METADATA_VERSION_1_00 = 10000;  // the first layout
constexpr Int64 METADATA_VERSION_1_02 = 10200;  // migrators, table triggers and lock numbers above it
constexpr Int64 METADATA_VERSION_1_04 = 10400;  // table buffer budgets above it
constexpr Int64 METADATA_VERSION_1_07 = 10700;  // column key flags
constexpr Int64 METADATA_VERSION_2_00 = 20000;  // owners by name, stores
constexpr Int64 METADATA_VERSION_2_03 = 20300;  // word generators by name
constexpr Int64 METADATA_VERSION_2_04 = 20400;  // attributes, modules, password change time
// The current layout; a stream of a higher version is refused.
constexpr Int64 ENGINE_METADATA_VERSION = 20500;

class TQLXVersionInfo {
 public:
  explicit TQLXVersionInfo(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }
  const std::string& FileDescription() const { return fileDescription_; }
  const std::string& FileVersion() const { return fileVersion_; }
  const std::string& OriginalFileName() const { return originalFileName_; }
  const std::string& CompanyName() const { return companyName_; }
  const std::string& ProductName() const { return productName_; }
  const std::string& ProductVersion() const { return productVersion_; }
  const std::string& InternalName() const { return internalName_; }
  const std::string& LegalCopyright() const { return legalCopyright_; }

 private:
  std::string fileName_;
  std::string fileDescription_;
  std::string fileVersion_;
  std::string originalFileName_;
  std::string companyName_;
  std::string productName_;
  std::string productVersion_;
  std::string internalName_;
  std::string legalCopyright_;
};

}  // namespace qlx
