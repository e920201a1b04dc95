/*
 * Keeps a database's cursors, statements, procedures and scripts in step with its session's
 * tables. An object enters the session's table first, because that is where it gets the handle the
 * database's own table then lists it under. It leaves through FreeObject or TakeObject, or
 * together with the rest when the database closes or is destroyed.
 */
#include "qlxdbmgr.h"

#include "qlxerror.h"
#include "qlxsessionmgr.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// FreeAllObjects empties the tables in this order, cursors first; a kind left out would be skipped
// there.
constexpr TQLXDatabaseObjectKind kAllKinds[] = {
    TQLXDatabaseObjectKind::Cursor, TQLXDatabaseObjectKind::Statement,
    TQLXDatabaseObjectKind::Procedure, TQLXDatabaseObjectKind::Script};

}  // namespace

TQLXDatabaseManager::TQLXDatabaseManager(TQLXSessionManager* session) : session_(session) {}

TQLXDatabaseManager::~TQLXDatabaseManager() {
  // Calls FreeAllObjects rather than the virtual Close, which could not reach a derived class's
  // override from here. The session, if there is one, must still exist, because its tables are
  // touched.
  FreeAllObjects();
}

void TQLXDatabaseManager::Open(Int32 /*lockKind*/) {
  open_ = true;
}

void TQLXDatabaseManager::Close(bool /*force*/) {
  open_ = false;
  FreeAllObjects();
}

TQLXHandleObjects& TQLXDatabaseManager::Objects(TQLXDatabaseObjectKind kind) {
  switch (kind) {
    case TQLXDatabaseObjectKind::Cursor:
      return cursors_;
    case TQLXDatabaseObjectKind::Statement:
      return statements_;
    case TQLXDatabaseObjectKind::Procedure:
      return procedures_;
    case TQLXDatabaseObjectKind::Script:
      break;
  }
  return scripts_;
}

TQLXHandleObjects& TQLXDatabaseManager::SessionObjects(TQLXDatabaseObjectKind kind) {
  if (!session_) throw EQLXRuntimeError("The database manager has no session");
  switch (kind) {
    case TQLXDatabaseObjectKind::Cursor:
      return session_->Cursors();
    case TQLXDatabaseObjectKind::Statement:
      return session_->Statements();
    case TQLXDatabaseObjectKind::Procedure:
      return session_->Procedures();
    case TQLXDatabaseObjectKind::Script:
      break;
  }
  return session_->Scripts();
}

TQLXHandleObject* TQLXDatabaseManager::AddObject(TQLXDatabaseObjectKind kind,
                                                 std::unique_ptr<TQLXHandleObject> obj) {
  TQLXHandleObjects& sessionTable = SessionObjects(kind);
  TQLXHandleObjects& ownTable = Objects(kind);
  sessionTable.Add(obj.get(), false);
  ownTable.Reattach(obj.get());
  // The session's tables are larger than the database's: a handle beyond the
  // database's capacity is not taken, and the object would be owned by nobody.
  if (ownTable.Find(obj->Handle()) != obj.get()) {
    const Int32 capacity = ownTable.Capacity();
    // The unique_ptr still owns the object, so the throw frees it and the session's entry has to
    // go first. A cursor given handle 5000, for example, is past the 4096 of
    // DATABASE_CURSOR_CAPACITY and ends up here.
    sessionTable.Remove(obj.get(), false);
    throw EQLXRuntimeError(
        FormatText("Handle objects container capacity (%s) exceeded", {Int32ToStr(capacity)}));
  }
  return obj.release();
}

bool TQLXDatabaseManager::FreeObject(TQLXDatabaseObjectKind kind, TQLXHandleObject* obj) {
  TQLXHandleObjects& ownTable = Objects(kind);
  if (!obj || ownTable.Find(obj->Handle()) != obj) return false;
  ownTable.Detach(obj);
  if (session_) SessionObjects(kind).Detach(obj);
  // HandBack is asked only after both tables have let go, so an object its owner uses again is
  // listed in neither.
  if (!obj->HandBack()) delete obj;
  return true;
}

std::unique_ptr<TQLXHandleObject> TQLXDatabaseManager::TakeObject(TQLXDatabaseObjectKind kind,
                                                                 TQLXHandleObject* obj) {
  TQLXHandleObjects& ownTable = Objects(kind);
  if (!obj || ownTable.Find(obj->Handle()) != obj) return nullptr;
  ownTable.Detach(obj);
  if (session_) SessionObjects(kind).Detach(obj);
  // The handle is cleared last, since both tables detach the object while it still carries it.
  obj->SetHandle(0);
  return std::unique_ptr<TQLXHandleObject>(obj);
}

void TQLXDatabaseManager::FreeAllObjects() {
  for (TQLXDatabaseObjectKind kind : kAllKinds) {
    TQLXHandleObjects& ownTable = Objects(kind);
    // Out of the session's table first, so that it never lists a freed object.
    if (session_) {
      TQLXHandleObjects& sessionTable = SessionObjects(kind);
      Int32 handle = 0;
      TQLXHandleObject* obj = nullptr;
      while (ownTable.FindNext(handle, obj))
        if (sessionTable.Find(handle) == obj) sessionTable.Detach(obj);
    }
    ownTable.FreeAll();
  }
}

}  // namespace qlx
