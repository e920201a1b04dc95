/*
 * Answers the version, modified-flag and ID requests of catalog objects and lists from the catalog
 * they are bound to. The plain and the privileged classes have separate bases, so both forward to
 * the same file-local helpers, which keeps their rules equal. The catalog link may be nil, and the
 * helpers test it before use.
 */
#include "qlxcatobj.h"

namespace qlx {

namespace {

// What every catalog object and list asks of its catalog: version 0 and
// never modified without one; a change reaches it only from an object in a
// list that is neither System, Temporary nor Transient; new IDs come from it.
Int64 CatalogVersionOf(const TQLXConfigObject* catalog) {
  return catalog ? catalog->GetVersion() : 0;
}

bool CatalogModified(const TQLXConfigObject* catalog) {
  return catalog && catalog->GetModified();
}

void PassModified(const TQLXConfigObject& obj, TQLXConfigObject* catalog, bool flag) {
  // Clearing is filtered like setting: SetModified(false) on an object without an owner leaves the
  // catalog's flag as it was.
  if (catalog && obj.Owner() && !obj.System() && !obj.Temporary() && !obj.Transient())
    catalog->SetModified(flag);
}

void TakeCatalogID(TQLXConfigObject& obj, TQLXConfigObject* catalog) {
  // A nonzero ID is kept, so a repeated call draws no second ID from the catalog.
  if (obj.ID() == 0 && catalog) obj.SetID(catalog->NewID());
}

}  // namespace

Int64 TQLXCatalogObject::GetVersion() const {
  return CatalogVersionOf(catalog_);
}

bool TQLXCatalogObject::GetModified() const {
  return CatalogModified(catalog_);
}

void TQLXCatalogObject::SetModified(bool flag) {
  PassModified(*this, catalog_, flag);
}

void TQLXCatalogObject::AssignNewID() {
  TakeCatalogID(*this, catalog_);
}

Int32 TQLXCatalogObjects::GetCharacterSet() const {
  return catalog_ ? catalog_->GetCharacterSet() : ownCharacterSet_;
}

bool TQLXCatalogObjects::GetModified() const {
  return CatalogModified(catalog_);
}

void TQLXCatalogObjects::SetModified(bool flag) {
  PassModified(*this, catalog_, flag);
}

// Without a catalog this falls back to ownVersion_, initially ENGINE_METADATA_VERSION, where the
// objects' GetVersion gives 0.
Int64 TQLXCatalogObjects::CatalogVersion() const {
  return catalog_ ? catalog_->GetVersion() : ownVersion_;
}

Int64 TQLXPrivilegedCatalogObject::GetVersion() const {
  return CatalogVersionOf(catalog_);
}

bool TQLXPrivilegedCatalogObject::GetModified() const {
  return CatalogModified(catalog_);
}

void TQLXPrivilegedCatalogObject::SetModified(bool flag) {
  PassModified(*this, catalog_, flag);
}

void TQLXPrivilegedCatalogObject::AssignNewID() {
  TakeCatalogID(*this, catalog_);
}

Int32 TQLXPrivilegedCatalogObject::NewRecordID() {
  return catalog_ ? catalog_->NewID() : 0;
}

bool TQLXPrivilegedCatalogObjects::GetModified() const {
  return CatalogModified(catalog_);
}

void TQLXPrivilegedCatalogObjects::SetModified(bool flag) {
  PassModified(*this, catalog_, flag);
}

Int64 OwningCatalogVersion(const TQLXConfigObject& obj) {
  // Only the direct owner is tested; a nil owner or a privileged list fails the cast and gets the
  // current version.
  if (const auto* list = dynamic_cast<const TQLXCatalogObjects*>(obj.Owner()))
    return list->CatalogVersion();
  return ENGINE_METADATA_VERSION;
}

}  // namespace qlx
