#include "qlxdbcontainer.h"

#include "qlxcatobj.h"
#include "qlxlockfile.h"
#include "qlxstring.h"

namespace qlx {

void TQLXDatabaseContainer::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXLockableConfigObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXDatabaseContainer*>(&source);
  if (!other) return;
  path_ = other->path_;
  inMemory_ = other->inMemory_;
  encryptedCatalog_ = other->encryptedCatalog_;
  reserved_ = other->reserved_;
  defaultCollation_ = other->defaultCollation_;
}

Int64 TQLXDatabaseContainer::GetMemorySize() const {
  Int64 size = TQLXLockableConfigObject::GetMemorySize() + TextLength(path_);
  if (catalog_) size += catalog_->GetMemorySize();
  return size;
}

Int32 TQLXDatabaseContainer::GetLockPosition(TQLXConfigLockType kind) const {
  return DatabaseLockSpan(kind).Position;
}

Int32 TQLXDatabaseContainer::GetLockLength(TQLXConfigLockType kind) const {
  return DatabaseLockSpan(kind).Length;
}

void TQLXDatabaseContainer::SetPath(const std::string& value) {
  StoreChanged(*this, path_, value);
}

void TQLXDatabaseContainer::SetInMemory(bool value) {
  StoreChanged(*this, inMemory_, value);
}

void TQLXDatabaseContainer::SetEncryptedCatalog(bool value) {
  StoreChanged(*this, encryptedCatalog_, value);
}

void TQLXDatabaseContainer::SetDefaultCollation(Int32 value) {
  StoreChanged(*this, defaultCollation_, value);
}

std::unique_ptr<TQLXConfigObject> TQLXDatabaseContainers::CreateMember() {
  return std::make_unique<TQLXDatabaseContainer>(Root());
}

TQLXDatabaseContainer* TQLXDatabaseContainers::GetItem(Int32 index) const {
  return static_cast<TQLXDatabaseContainer*>(TQLXConfigObjects::GetItem(index));
}

TQLXDatabaseStorage TQLXDatabaseContainer::Storage() const {
  if (InMemory()) return TQLXDatabaseStorage::InMemory;
  if (TextEquals(Name(), "Configuration") || TextEquals(Name(), "__Cursor__Cache"))
    return TQLXDatabaseStorage::Internal;
  return TQLXDatabaseStorage::Disk;
}

}  // namespace qlx
