#include "qlxcatobj.h"

namespace qlx {

namespace {

// The condition under which a catalog object or list reports a change.
bool PassesModified(const TQLXConfigObject& obj) {
  return obj.Owner() && !obj.System() && !obj.Temporary() && !obj.Transient();
}

}  // namespace

Int64 TQLXCatalogObject::GetVersion() const {
  return catalog_ ? catalog_->GetVersion() : 0;
}

bool TQLXCatalogObject::GetModified() const {
  return catalog_ && catalog_->GetModified();
}

void TQLXCatalogObject::SetModified(bool flag) {
  if (catalog_ && PassesModified(*this)) catalog_->SetModified(flag);
}

void TQLXCatalogObject::AssignNewID() {
  if (ID() == 0 && catalog_) SetID(catalog_->NewID());
}

Int32 TQLXCatalogObjects::GetCharacterSet() const {
  return catalog_ ? catalog_->GetCharacterSet() : ownCharacterSet_;
}

bool TQLXCatalogObjects::GetModified() const {
  return catalog_ && catalog_->GetModified();
}

void TQLXCatalogObjects::SetModified(bool flag) {
  if (catalog_ && PassesModified(*this)) catalog_->SetModified(flag);
}

Int64 TQLXCatalogObjects::CatalogVersion() const {
  return catalog_ ? catalog_->GetVersion() : ownVersion_;
}

Int64 OwningCatalogVersion(const TQLXConfigObject& obj) {
  if (const auto* list = dynamic_cast<const TQLXCatalogObjects*>(obj.Owner()))
    return list->CatalogVersion();
  return CONFIG_STREAM_VERSION;
}

}  // namespace qlx
