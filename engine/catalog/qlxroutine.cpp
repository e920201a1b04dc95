/*
 * Keeps procedures and functions as catalog objects that can be parsed, compared, streamed, called
 * and written back as SQL. A routine owns a statement object that analyses its text and reports to
 * it: parsing clears the reference lists, each call found is noted in them, and the end of
 * preparation sorts them and removes duplicates. Whatever reads those lists must therefore prepare
 * the routine first. Parameters, result and implementation are filled from the parsed header,
 * while an external routine runs through a module that must be opened before the call. Procedures
 * and functions live in two lists that check each other for duplicate names.
 */
#include "qlxroutine.h"

#include "qlxbuilder.h"
#include "qlxcolumn.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlexer.h"
#include "qlxliteral.h"
#include "qlxmodule.h"
#include "qlxparser.h"
#include "qlxquote.h"
#include "qlxsecurity.h"
#include "qlxstring.h"
#include "qlxtextfilter.h"
#include "qlxtype.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

// Routine bodies end the text; only a procedure may open result cursors.

std::string QuotedTrimmed(const std::string& text) {
  return QuoteText(TQLXConfigObject::TrimForSQL(text), '\'');
}

// PARAM_MODE_NONE and unknown modes fall to dfIn, so a parameter without a stated mode is treated
// as an input.
TQLXOperationId ModeOp(Int32 mode) {
  switch (mode) {
    case PARAM_MODE_OUT:
      return dfOut;
    case PARAM_MODE_INOUT:
      return dfInOut;
    case PARAM_MODE_RESULT:
      return dfResult;
    default:
      return dfIn;
  }
}

// Has no case for results: a function's result is not in the parameter list, and BuildResultParam
// sets its mode itself. A declaration without a mode word becomes IN.
Int32 ModeOfOp(TQLXOperationId op) {
  if (op == dfOut) return PARAM_MODE_OUT;
  if (op == dfInOut) return PARAM_MODE_INOUT;
  return PARAM_MODE_IN;
}

// node takes the parameter's type.


}  // namespace

void TypeNodeLikeParam(TQLXExprToken& node, const TQLXRoutineParam& param) {
  node.SetDataType(param.DataType());
  node.SetSubType(param.SubType());
  node.SetLength(param.Length());
  node.SetScale(param.Scale());
  node.Collation = param.Collation();
}

// Makes a new token for parameter index, counted from 0, of the named routine. Returns null if the
// list has no routine of that name or the index is out of range. The token holds its own copy of
// name and type, so later changes to the parameter do not reach it.
TQLXExprTokenPtr RoutineParamToken(TQLXConfigObjects& list, const std::string& name, Int32 index) {
  auto* routine = dynamic_cast<TQLXRoutine*>(list.FindByName(name, false));
  if (!routine || index < 0 || index >= routine->Params().Count()) return nullptr;
  const TQLXRoutineParam& param = *routine->Params().GetItem(index);
  auto node = std::make_unique<TQLXExprToken>(nkRoutineParameter, ModeOp(param.Mode()));
  node->Name = param.Name();
  node->Number = index;
  TypeNodeLikeParam(*node, param);
  return node;
}

// The object that holds the default schema's tables may hold its routines too, and the cast finds
// out. The result is null without a default schema or when that object has no routines, so callers
// must test it.
TQLXSchemaRoutines* DefaultSchemaRoutines(TQLXConfigObject* catalog) {
  return dynamic_cast<TQLXSchemaRoutines*>(DefaultSchemaTables(catalog));
}


// ---------------------------------------------------------------------------
// TQLXUserRoutine and its kinds

TQLXUserRoutine::TQLXUserRoutine(TQLXRoutine& routine)
    : TQLXCatalogRoutine(&routine, routine.Catalog()), routine_(routine) {}

// The stamp is the metadata version at the routine's last modification, so an old text keeps being
// read by the old syntax until the routine is changed.
bool TQLXUserRoutine::LegacyOwner() const {
  return routine_.VersionStamp() < CURRENT_SYNTAX_VERSION;
}

TQLXExprTokenPtr TQLXUserRoutine::Parse() {
  // References recorded by a validation that failed are dropped first.
  routine_.ClearReferences();
  return TQLXCatalogRoutine::Parse();
}

// The notes below add one entry per call found, so sorting and removing duplicates waits until the
// whole text has been read.
void TQLXUserRoutine::AfterPrepare() {
  routine_.RebuildReferences();
}

void TQLXUserRoutine::AfterUnprepare() {
  routine_.ClearReferences();
}

void TQLXUserRoutine::NoteFunctionReference(TQLXExprToken& function) {
  // Only calls of user functions are dependencies on catalog objects; calls with another Op, such
  // as COUNT or MAX, name nothing that could be dropped or renamed.
  if (function.Op == fnUserFunction) routine_.AddReferencedFunction(function);
}

void TQLXUserRoutine::NoteProcedureReference(TQLXExprToken& procedure) {
  routine_.AddReferencedProcedure(procedure);
}

std::string TQLXProcedureRoutine::GetDescription() const {
  return Routine().Name() + " procedure";
}

std::string TQLXFunctionRoutine::GetDescription() const {
  return Routine().Name() + " function";
}

// ---------------------------------------------------------------------------
// TQLXRoutineParam

Int32 TQLXRoutineParam::GetCharacterSet() const {
  return Catalog() ? Catalog()->GetCharacterSet() : TQLXCatalogObject::GetCharacterSet();
}

void TQLXRoutineParam::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXRoutineParam*>(&source);
  if (!other) return;
  mode_ = other->mode_;
  StoreType(other->type_);
}

bool TQLXRoutineParam::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* param = dynamic_cast<const TQLXRoutineParam*>(&other);
  return !param || (mode_ == param->mode_ && type_ == param->type_);
}

// LoadFromStream reads these seven integers in the same order. A field added or moved here must be
// added or moved there too.
void TQLXRoutineParam::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  for (Int32 field : {mode_, type_.DataType, type_.SubType, type_.Length, type_.Size, type_.Scale,
                      type_.Collation})
    stream.WriteInteger(field);
}

void TQLXRoutineParam::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  // Asks for all 28 bytes, seven fields of 4, before the first is read, so a stream that is too
  // short is refused before the mode or type is changed.
  RequireStreamBytes(*this, stream, 7 * static_cast<Int32>(sizeof(Int32)));
  for (Int32* field : {&mode_, &type_.DataType, &type_.SubType, &type_.Length, &type_.Size,
                       &type_.Scale, &type_.Collation})
    *field = stream.ReadInteger();
}

// A result is written as RETURNS and its type, without a name; other parameters get their mode
// word, quoted name and type. COLLATE follows only for CHAR and for BLOBs of subtype CLOB.
std::string TQLXRoutineParam::GetCreateSQL(Int32 /*options*/) const {
  const std::string type = DataTypeSQL(type_.DataType, type_.SubType, type_.Length, type_.Scale);
  std::string sql;
  if (mode_ == PARAM_MODE_RESULT) {
    sql = "RETURNS " + type;
  } else {
    if (mode_ == PARAM_MODE_IN) sql = "IN ";
    if (mode_ == PARAM_MODE_OUT) sql = "OUT ";
    if (mode_ == PARAM_MODE_INOUT) sql = "INOUT ";
    sql += QuotedName(Name()) + " " + type;
  }
  if (type_.DataType == DT_CHAR || (type_.DataType == DT_BLOB && type_.SubType == ST_CLOB))
    sql += " COLLATE " + QuotedName(CollationNameOf(*this, type_.Collation));
  if (!Description().empty()) sql += " DESCRIPTION " + QuotedTrimmed(Description());
  return sql;
}

// The setters end here, so the object is marked as modified only when some part of the type really
// differs.
void TQLXRoutineParam::StoreType(const TTypeFields& type) {
  if (type == type_) return;
  type_ = type;
  SetModified(true);
}

template <typename Rule>
void TQLXRoutineParam::ChangeType(Rule rule) {
  // The rule works on a copy because one setter may change several fields together. They are
  // compared and stored as a whole, and a rule that throws leaves the old type in place.
  TTypeFields type = type_;
  rule(type);
  StoreType(type);
}

void TQLXRoutineParam::SetMode(Int32 value) {
  StoreChanged(*this, mode_, value);
}

// A new data type can also change subtype, length, size, scale and collation, all of which are
// passed by reference. That is why FillFrom sets the data type before the others.
void TQLXRoutineParam::SetDataType(Int32 value) {
  ChangeType([&](TTypeFields& t) {
    SetTypeDataType(GetCharacterSet(), value, t.DataType, t.SubType, t.Length, t.Size, t.Scale,
                    t.Collation);
  });
}

void TQLXRoutineParam::SetSubType(Int32 value) {
  ChangeType([&](TTypeFields& t) {
    SetTypeSubType(GetCharacterSet(), t.DataType, value, t.SubType, t.Length, t.Size, t.Scale,
                   t.Collation);
  });
}

void TQLXRoutineParam::SetLength(Int32 value) {
  // Parameters are values: variable-length data carries a 4-byte count.
  ChangeType([&](TTypeFields& t) {
    SetTypeLength(GetCharacterSet(), t.DataType, t.SubType, value, t.Length, t.Size, false);
  });
}

void TQLXRoutineParam::SetScale(Int32 value) {
  ChangeType([&](TTypeFields& t) { SetTypeScale(t.DataType, t.SubType, value, t.Scale); });
}

void TQLXRoutineParam::SetCollation(Int32 value) {
  ChangeType([&](TTypeFields& t) { SetTypeCollation(t.DataType, t.SubType, value, t.Collation); });
}

// PARAM_MODE_NONE marks a result that does not exist: GetDefinitionSQL writes RETURNS only when
// the mode is something else.
void TQLXRoutineParam::Reset() {
  SetMode(PARAM_MODE_NONE);
  SetName("");
  StoreType(TTypeFields{});
}

void TQLXRoutineParam::FillFrom(const TQLXExprToken& declaration) {
  SetName(declaration.Name);
  if (const TQLXExprToken* type = declaration.Item(rpDataType)) {
    // The data type comes first because setting it may rewrite the fields after it; in the reverse
    // order, a declared length or scale could be lost again.
    SetDataType(type->DataType());
    SetSubType(type->SubType());
    SetLength(type->Length());
    SetScale(type->Scale());
    // The collation named by COLLATE once validation bound it.
    const TQLXExprToken* collation = type->Item(diCollation);
    SetCollation(collation ? collation->Collation : type->Collation);
  }
  if (const TQLXExprToken* description = declaration.Item(rpDescription))
    SetDescription(description->Text);
}

std::string TQLXRoutineParam::GetModeName() const {
  switch (mode_) {
    case PARAM_MODE_IN:
      return "In";
    case PARAM_MODE_OUT:
      return "Out";
    case PARAM_MODE_INOUT:
      return "InOut";
    // PARAM_MODE_RESULT and PARAM_MODE_NONE both end here.
    default:
      return "Unknown";
  }
}

std::unique_ptr<TQLXConfigObject> TQLXRoutineParams::CreateMember() {
  return std::make_unique<TQLXRoutineParam>(Root(), Catalog());
}

TQLXRoutineParam* TQLXRoutineParams::GetItem(Int32 index) const {
  return static_cast<TQLXRoutineParam*>(TQLXCatalogObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// TQLXRoutine

TQLXRoutine::TQLXRoutine(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner)
    : TQLXPrivilegedSchemaObject(root, catalog, owner),
      params_(std::make_unique<TQLXRoutineParams>(root, catalog)),
      resultParam_(std::make_unique<TQLXRoutineParam>(root, catalog)),
      versionStamp_(GetVersion()),
      referencedFunctions_(std::make_unique<TQLXSelectedFunctions>(root)),
      referencedProcedures_(std::make_unique<TQLXSelectedProcedures>(root)) {
  params_->SetOwner(this);
  resultParam_->SetOwner(this);
  referencedFunctions_->SetOwner(this);
  referencedProcedures_->SetOwner(this);
}

// The text's tree refers to nothing else; the reference lists go before the
// objects they point into could.
TQLXRoutine::~TQLXRoutine() {
  // The statement goes before the reference lists because its AfterUnprepare reaches back into
  // both of them through ClearReferences.
  moduleInstance_.reset();  // closes an open external routine first
  statement_.reset();
  referencedProcedures_.reset();
  referencedFunctions_.reset();
}

// Marking the routine as modified also stamps it with the current metadata version, which ends its
// treatment as an old text in LegacyOwner. Clearing the mark leaves the stamp alone.
void TQLXRoutine::SetModified(bool flag) {
  TQLXPrivilegedSchemaObject::SetModified(flag);
  if (flag) versionStamp_ = GetVersion();
}

// The parameters and the result are objects with flags of their own, so this flag and the
// temporary and transient ones below are passed on to them.
void TQLXRoutine::SetSystem(bool flag) {
  TQLXPrivilegedSchemaObject::SetSystem(flag);
  params_->SetSystem(flag);
  resultParam_->SetSystem(flag);
}

void TQLXRoutine::SetTemporary(bool flag) {
  TQLXPrivilegedSchemaObject::SetTemporary(flag);
  params_->SetTemporary(flag);
  resultParam_->SetTemporary(flag);
}

void TQLXRoutine::SetTransient(bool flag) {
  TQLXPrivilegedSchemaObject::SetTransient(flag);
  params_->SetTransient(flag);
  resultParam_->SetTransient(flag);
}

// The lists whose members may refer to a routine: the default schema's tables and views, and its
// routines. PropagateRename walks the same two, so a new kind of user must be added in both
// places. A catalog without a default schema gives an empty result.
std::vector<TQLXConfigObjects*> TQLXRoutine::DependentSources() {
  std::vector<TQLXConfigObjects*> sources;
  if (TQLXSchemaTables* tables = DefaultSchemaTables(Catalog()))
    sources.push_back(&tables->TablesAndViews());
  if (TQLXSchemaRoutines* routines = DefaultSchemaRoutines(Catalog()))
    sources.push_back(&routines->Routines());
  return sources;
}

void TQLXRoutine::PropagateRename(const std::string& newName) {
  if (TQLXSchemaTables* tables = DefaultSchemaTables(Catalog()))
    tables->TablesAndViews().RenameReference(this, newName);
  if (TQLXSchemaRoutines* routines = DefaultSchemaRoutines(Catalog()))
    routines->Routines().RenameReference(this, newName);
}

// Modules are configuration objects of their own kind, known here by their
// type word until the catalog has their class.
bool TQLXRoutine::IsNamedModule(const TQLXConfigObject* target) const {
  return target->GetTypeName() == "module" && implementation_ == ROUTINE_IMPLEMENTATION_EXTERNAL &&
         TextEquals(target->GetName(), moduleName_);
}

void TQLXRoutine::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXPrivilegedSchemaObject::ReportReferences(visitor);
  // The module is reported before the routine is prepared, since its name is known without reading
  // the text.
  if (implementation_ == ROUTINE_IMPLEMENTATION_EXTERNAL)
    visitor.RefersByName(TQLXReferenceKind::ModuleByTypeWord, moduleName_, this);
  // Preparing analyses the whole text, so a visitor with no interest in routines is let go first.
  // Without Prepare the two lists below could still be empty.
  if (!visitor.Wants(TQLXReferenceKind::Routine)) return;
  Prepare();
  referencedFunctions_->ReportReferences(visitor, TQLXReferenceKind::Routine);
  referencedProcedures_->ReportReferences(visitor, TQLXReferenceKind::Routine);
}

void TQLXRoutine::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  TQLXPrivilegedSchemaObject::RenameReference(target, newName);
  if (IsNamedModule(target)) {
    SetModuleName(newName);
    return;
  }
  // Anything but a function or a procedure cannot appear as a call in the text, so the routine is
  // not prepared for it.
  const bool function = dynamic_cast<TQLXFunction*>(target) != nullptr;
  if (!function && !dynamic_cast<TQLXProcedure*>(target)) return;
  Prepare();
  const TQLXSelectedConfigObjects& calls =
      function ? static_cast<const TQLXSelectedConfigObjects&>(*referencedFunctions_)
               : *referencedProcedures_;
  // A routine's calls to itself are never put in its lists, so the target being this routine has
  // to be tested separately. Otherwise a recursive routine would keep calling its old name.
  if (target != this && !calls.FindByID(target->ID(), false)) return;
  // The old name is read from the target, so this has to run before the target takes its new name.
  statement_->RenameReferences(function ? nkFunction : nkProcedureCall, target->GetName(), newName);
  SetModified(true);
}

std::string TQLXRoutine::GetBodySQL() const {
  // Only the part from BEGIN on is returned. GetDefinitionSQL writes the header anew from the
  // parameter objects, so the header in the stored text does not appear twice.
  return TextFromBeginWord(TrimForSQL(statement_->Text()));
}

std::string TextFromBeginWord(const std::string& text) {
  // The text is read token by token, so the letters BEGIN inside a longer word or a string are not
  // taken for the keyword. TokenStart counts from 1: in FUNCTION F() BEGIN the keyword starts at
  // 14, and substr(13) returns the text from there. Without a BEGIN the whole text comes back.
  TQLXLexer lexer;
  lexer.BeginText(text);
  try {
    for (lexer.NextToken(); lexer.TokenKind() != lxEnd; lexer.NextToken())
      if (lexer.IsKeyword("BEGIN")) return text.substr(static_cast<size_t>(lexer.TokenStart() - 1));
  } catch (const EQLXException&) {
    // A token the scanner refuses ends the search: no BEGIN before it.
  }
  return text;
}

std::string TQLXRoutine::GetDefinitionSQL(bool withOptions) const {
  std::string sql = UpperCaseText(GetTypeName()) + " " + QuotedName(Name()) + " (" +
                    params_->GetCreateSQL(0) + ")" + kLineBreak;
  // A procedure, or a function whose result is not filled in yet, has mode NONE and gets no
  // RETURNS line.
  if (resultParam_->Mode() != PARAM_MODE_NONE) sql += resultParam_->GetCreateSQL(0) + kLineBreak;
  sql += implementation_ == ROUTINE_IMPLEMENTATION_EXTERNAL
             ? "EXTERNAL NAME " + QuotedName(moduleName_)
             : GetBodySQL();
  // ALTER stops here, because AppendAlterClauses then adds just the options that changed. CREATE
  // goes on and writes the version and any description or attributes that are not empty.
  if (!withOptions) return sql;
  if (!Description().empty()) sql += Line("DESCRIPTION " + QuotedTrimmed(Description()));
  sql += Line("VERSION " + CurrencyToLiteral(2, Version()));
  if (!Attributes().empty()) sql += Line("ATTRIBUTES " + QuoteText(Attributes(), '\''));
  return sql;
}

// This routine is the old state and other the new one, so the comparison runs between both but the
// text takes its values from other. A description that was removed still differs, and is written
// as an empty string.
void TQLXRoutine::AppendAlterClauses(const TQLXRoutine& other, std::string& text) const {
  if (Description() != other.Description())
    text += Line("DESCRIPTION " + QuotedTrimmed(other.Description()));
  if (Version() != other.Version()) text += Line("VERSION " + CurrencyToLiteral(2, other.Version()));
  if (Attributes() != other.Attributes())
    text += Line("ATTRIBUTES " + QuoteText(other.Attributes(), '\''));
}

std::string TQLXRoutine::GetCreateSQL(Int32 /*options*/) const {
  return "CREATE " + GetDefinitionSQL(true);
}

void TQLXRoutine::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 /*flags*/) {
  // The lambda receives the changed routine: its full definition is written without options, then
  // the options in which it differs from this one.
  alterSQL_ = AlterSQLOf(*this, kind, other, [this](const TQLXRoutine& changed) {
    std::string sql = "ALTER " + changed.GetDefinitionSQL(false);
    AppendAlterClauses(changed, sql);
    return sql;
  });
}

Int64 TQLXRoutine::GetMemorySize() const {
  return TQLXPrivilegedSchemaObject::GetMemorySize() + statement_->TextLength() +
         static_cast<Int64>(moduleName_.size()) + params_->GetMemorySize() +
         resultParam_->GetMemorySize() + referencedFunctions_->GetMemorySize() +
         referencedProcedures_->GetMemorySize();
}

Int32 TQLXRoutine::GetObjectCount() const {
  return TQLXPrivilegedSchemaObject::GetObjectCount() + params_->GetObjectCount();
}

void TQLXRoutine::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXPrivilegedSchemaObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXRoutine*>(&source);
  // The base part has been assigned by now. A source of another class has nothing more to give,
  // and assigning a routine to itself needs no further work.
  if (!other || other == this) return;
  implementation_ = other->implementation_;
  reserved_ = other->reserved_;
  statement_->SetText(other->statement_->Text());
  moduleName_ = other->moduleName_;
  params_->Assign(*other->params_, flag);
  resultParam_->Assign(*other->resultParam_, flag);
  // Taken last because SetModified stamps the routine with the current version; a stamp set during
  // the steps above is replaced by the source's. The lock number is not copied here.
  versionStamp_ = other->versionStamp_;
}

bool TQLXRoutine::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXPrivilegedSchemaObject::IsEqual(other, compareIDs)) return false;
  const auto* routine = dynamic_cast<const TQLXRoutine*>(&other);
  if (!routine) return true;
  if (implementation_ != routine->implementation_ || reserved_ != routine->reserved_ ||
      !params_->IsEqual(*routine->params_, compareIDs) ||
      !resultParam_->IsEqual(*routine->resultParam_, compareIDs))
    return false;
  // The header has already been compared through the parameters, so for SQL routines only the text
  // from BEGIN on counts. External routines have no body to compare, and their module names
  // decide.
  return implementation_ == ROUTINE_IMPLEMENTATION_EXTERNAL
             ? TextEquals(moduleName_, routine->moduleName_)
             : TextEquals(GetBodySQL(), routine->GetBodySQL());
}

// The order of the fields is the stream format and must stay the same as in LoadFromStream.
void TQLXRoutine::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXPrivilegedSchemaObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(implementation_);
  stream.WriteInteger(reserved_);
  statement_->WriteToStream(stream);
  stream.WriteString(moduleName_);
  params_->SaveToStream(stream, keyOnly);
  resultParam_->SaveToStream(stream, keyOnly);
  // Written as it is read at the tree's version, so an older tree streams
  // back as it reads.
  if (keyOnly || GetVersion() >= METADATA_VERSION_2_04) stream.WriteInt64(versionStamp_);
  stream.WriteInteger(lockNumber_);
}

void TQLXRoutine::LoadFromStream(TQLXMemoryStream& stream) {
  constexpr Int32 kInt32 = sizeof(Int32);
  TQLXPrivilegedSchemaObject::LoadFromStream(stream);
  // Covers the two integers read next and at least 4 bytes for the statement that follows them.
  RequireStreamBytes(*this, stream, 3 * kInt32);
  implementation_ = stream.ReadInteger();
  reserved_ = stream.ReadInteger();
  statement_->ReadFromStream(stream);
  RequireStreamBytes(*this, stream, kInt32);
  stream.ReadString(moduleName_);
  params_->LoadFromStream(stream);
  resultParam_->LoadFromStream(stream);
  // A stream of an older version holds no stamp, and versionStamp_ then keeps the value it had
  // before loading.
  if (GetVersion() >= METADATA_VERSION_2_04) {
    RequireStreamBytes(*this, stream, sizeof(Int64));
    versionStamp_ = stream.ReadInt64();
  }
  RequireStreamBytes(*this, stream, kInt32);
  lockNumber_ = stream.ReadInteger();
}

// After this the reference lists are filled, because the statement reports each call it finds to
// the routine. Unprepare empties them again.
void TQLXRoutine::Prepare() {
  statement_->Prepare();
}

void TQLXRoutine::Unprepare() {
  statement_->Unprepare();
}

TQLXLockSpan TQLXRoutine::LockSpan(TQLXConfigLockType kind) const {
  // Lock number 0 (none yet) would fall into the tables' ranges.
  if (lockNumber_ < 1 || lockNumber_ > MAX_LOCK_NUMBER) return {};
  return RoutineLockSpan(lockNumber_, kind);
}

Int32 TQLXRoutine::GetLockPosition(TQLXConfigLockType kind) const {
  return LockSpan(kind).Position;
}

Int32 TQLXRoutine::GetLockLength(TQLXConfigLockType kind) const {
  return LockSpan(kind).Length;
}

// Execute is the one privilege granted here, so full and public privileges come to the same.
void TQLXRoutine::GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  Grant(grantor, grantee, pkExecute);
}

void TQLXRoutine::GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  Grant(grantor, grantee, pkExecute);
}

void TQLXRoutine::BuildParams(const TQLXExprToken& header) {
  // The list is rebuilt from the header each time; keeping old members would leave parameters that
  // the text no longer declares.
  params_->Clear();
  const TQLXExprToken* declarations = header.Item(riParameters);
  for (Int32 i = 0; declarations && i < declarations->Count(); ++i) {
    const TQLXExprToken* declaration = declarations->Item(i);
    if (!declaration) continue;
    std::unique_ptr<TQLXConfigObject> member = params_->NewMember();
    auto* param = static_cast<TQLXRoutineParam*>(member.get());
    // Mode, name and type are filled in before Add, so the list receives a member that already has
    // its name. Until Add returns, the unique_ptr frees it on an error.
    param->SetMode(ModeOfOp(declaration->Op));
    param->FillFrom(*declaration);
    params_->Add(param);
    member.release();  // the list owns it now
  }
}

void TQLXRoutine::BuildResultParam(const TQLXExprToken& header) {
  const TQLXExprToken* results = header.Item(riResult);
  const TQLXExprToken* result = results ? results->Item(liResult) : nullptr;
  // Resetting comes before the early return, so a text without a result leaves mode NONE and not
  // the result of an earlier text.
  resultParam_->Reset();
  if (!result) return;
  resultParam_->SetMode(PARAM_MODE_RESULT);
  resultParam_->FillFrom(*result);
  // Has to follow FillFrom, which sets the name from the declaration.
  resultParam_->SetName(RESULT_PARAM_NAME);
}

void TQLXRoutine::SetImplementationFromParse(const TQLXExprToken& header) {
  const TQLXExprToken* module = header.Item(riModule);
  SetImplementation(module ? ROUTINE_IMPLEMENTATION_EXTERNAL : ROUTINE_IMPLEMENTATION_SQL);
  if (!module) return;
  // The name is stored before GetModule is called, because GetModule looks the module up by it.
  SetModuleName(module->Name);
  // Without a configuration that has modules (a catalog on its own) the
  // module is only named.
  if (TextModuleHostOf(*this)) GetModule()->CheckModuleType(MODULE_KIND_EXTERNAL_ROUTINES);
}

// The found module is remembered together with the configuration's generation. When the generation
// has moved on, the remembered pointer is not used and the name is looked up again, so a module
// object that was replaced is not reached through an old pointer.
TQLXModule* TQLXRoutine::GetModule() {
  const UInt64 generation = ObjectGenerationOf(*this);
  if (TQLXModule* cached = module_.Get(generation)) return cached;
  TQLXModule* module = FindConfigModule(*this, moduleName_);
  module_.Set(module, generation);
  return module;
}

void TQLXRoutine::SetModule(TQLXModule* module) {
  module_.Set(module, ObjectGenerationOf(*this));
  if (module && module->Name() != moduleName_) SetModuleName(module->Name());
}

// Forgets the remembered module, so the next GetModule looks it up afresh.
void TQLXRoutine::ResetDependents() {
  TQLXPrivilegedSchemaObject::ResetDependents();
  module_.Reset();
}

bool TQLXRoutine::ExternalRoutineOpen() const {
  return moduleInstance_ && moduleInstance_->IsOpen();
}

// Does nothing for SQL routines or when the routine is already open. The instance object is made
// on the first opening and used again after a close.
void TQLXRoutine::OpenExternalRoutine() {
  if (implementation_ != ROUTINE_IMPLEMENTATION_EXTERNAL || ExternalRoutineOpen()) return;
  if (!moduleInstance_) moduleInstance_ = std::make_unique<TQLXOpenModuleInstance>();
  moduleInstance_->Open(*GetModule(), MODULE_KIND_EXTERNAL_ROUTINES);
}

void TQLXRoutine::CallExternalRoutine(TQLXParamValues& params) {
  // Opening is left to the caller: the call does not open the module on its own and raises an
  // error instead.
  if (!ExternalRoutineOpen())
    throw EQLXException(ecModule,
                        FormatText("Module execution error: The %s %s is not open",
                                   {GetTypeName(), Name()}));
  moduleInstance_->Module().CallRoutine(moduleInstance_->Handle(), Name(), params);
}

// Closes the module but keeps the instance object for the next opening; harmless if the routine
// was never opened.
void TQLXRoutine::CloseExternalRoutine() {
  if (moduleInstance_) moduleInstance_->Close();
}

void TQLXRoutine::AddReferencedFunction(const TQLXExprToken& token) {
  // A function calling itself is not (or not yet) in the list.
  if (dynamic_cast<TQLXFunction*>(this) && TextEquals(token.Name, Name())) return;
  TQLXSchemaRoutines* routines = DefaultSchemaRoutines(Catalog());
  if (!routines) return;
  TQLXConfigObject* function = routines->Functions().FindByName(token.Name, true);
  if (function != this) referencedFunctions_->Add(function);
}

// Works like AddReferencedFunction on the list of procedures. Only a procedure is compared with
// its own name here, as a function cannot be the procedure that is called.
void TQLXRoutine::AddReferencedProcedure(const TQLXExprToken& token) {
  if (dynamic_cast<TQLXProcedure*>(this) && TextEquals(token.Name, Name())) return;
  TQLXSchemaRoutines* routines = DefaultSchemaRoutines(Catalog());
  if (!routines) return;
  TQLXConfigObject* procedure = routines->Procedures().FindByName(token.Name, true);
  if (procedure != this) referencedProcedures_->Add(procedure);
}

// Sorting puts equal IDs next to each other before duplicates are removed: calls noted as 7, 3, 7
// become 3, 7, 7 and then 3, 7.
void TQLXRoutine::RebuildReferences() {
  for (TQLXSelectedConfigObjects* list :
       {static_cast<TQLXSelectedConfigObjects*>(referencedFunctions_.get()),
        static_cast<TQLXSelectedConfigObjects*>(referencedProcedures_.get())}) {
    list->SortByID();
    list->RemoveDuplicateIDs();
  }
}

void TQLXRoutine::ClearReferences() {
  referencedFunctions_->Clear();
  referencedProcedures_->Clear();
}

void TQLXRoutine::SetImplementation(Int32 value) {
  StoreChanged(*this, implementation_, value);
}

void TQLXRoutine::SetModuleName(const std::string& value) {
  // The remembered module belongs to the old name, so it is dropped before the new name is stored.
  if (value != moduleName_) module_.Reset();
  StoreChanged(*this, moduleName_, value);
}

void TQLXRoutine::SetLockNumber(Int32 value) {
  StoreChanged(*this, lockNumber_, value);
}

void TQLXRoutine::SetStatementText(const std::string& text) {
  statement_->SetText(text);
}

// ---------------------------------------------------------------------------
// TQLXProcedure, TQLXFunction

TQLXProcedure::TQLXProcedure(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner)
    : TQLXRoutine(root, catalog, owner) {
  // Done here and not in TQLXRoutine's constructor, because during the base constructor the object
  // is not yet a TQLXProcedure and its CreateStatement override would not be reached. TQLXFunction
  // does the same for its own kind.
  CreateStatementObject();
}

std::string TQLXProcedure::GetDropSQL(Int32 /*options*/) const {
  return "DROP PROCEDURE " + QuotedName(Name());
}

std::unique_ptr<TQLXUserRoutine> TQLXProcedure::CreateStatement() {
  return std::make_unique<TQLXProcedureRoutine>(*this);
}

TQLXFunction::TQLXFunction(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner)
    : TQLXRoutine(root, catalog, owner) {
  CreateStatementObject();
}

std::string TQLXFunction::GetDropSQL(Int32 /*options*/) const {
  return "DROP FUNCTION " + QuotedName(Name());
}

std::unique_ptr<TQLXUserRoutine> TQLXFunction::CreateStatement() {
  return std::make_unique<TQLXFunctionRoutine>(*this);
}

// ---------------------------------------------------------------------------
// The lists

void TQLXRoutineList::CheckDuplicate(TQLXConfigObject* obj) {
  // A name must be free in both lists, so a procedure and a function cannot share one. The other
  // list runs this same method and calls back here; crossChecking_ is set by then, so the second
  // visit checks its own list and returns.
  TQLXPrivilegedCatalogObjects::CheckDuplicate(obj);
  TQLXRoutineList* other = OtherList();
  if (crossChecking_ || !other) return;
  // Clears the flag on every way out, including the exception a duplicate raises. The assignment
  // yields the member itself, so the guard's reference is bound to crossChecking_ and not to a
  // temporary.
  struct TCrossCheck {
    bool& flag;
    ~TCrossCheck() { flag = false; }
  } guard{crossChecking_ = true};
  other->CheckDuplicate(obj);
}

void TQLXRoutineList::Changed() {
  // The schema also offers procedures and functions in one joint list, which has to be built again
  // after either of them changes.
  if (auto* schema = dynamic_cast<TQLXSchemaRoutines*>(Owner())) schema->RebuildRoutines();
}

TQLXRoutine* TQLXRoutineList::GetItem(Int32 index) const {
  return static_cast<TQLXRoutine*>(TQLXPrivilegedCatalogObjects::GetItem(index));
}

std::unique_ptr<TQLXConfigObject> TQLXProcedures::CreateMember() {
  return std::make_unique<TQLXProcedure>(Root(), Catalog());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXProcedures::CreateOwnedMember(TQLXUser* owner) {
  return std::make_unique<TQLXProcedure>(Root(), Catalog(), owner);
}

TQLXProcedure* TQLXProcedures::GetItem(Int32 index) const {
  return static_cast<TQLXProcedure*>(TQLXRoutineList::GetItem(index));
}

// Null when the list does not belong to a schema; CheckDuplicate then looks at this list alone.
TQLXRoutineList* TQLXProcedures::OtherList() const {
  auto* schema = dynamic_cast<TQLXSchemaRoutines*>(Owner());
  return schema ? &schema->Functions() : nullptr;
}

std::unique_ptr<TQLXConfigObject> TQLXFunctions::CreateMember() {
  return std::make_unique<TQLXFunction>(Root(), Catalog());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXFunctions::CreateOwnedMember(TQLXUser* owner) {
  return std::make_unique<TQLXFunction>(Root(), Catalog(), owner);
}

TQLXFunction* TQLXFunctions::GetItem(Int32 index) const {
  return static_cast<TQLXFunction*>(TQLXRoutineList::GetItem(index));
}

TQLXRoutineList* TQLXFunctions::OtherList() const {
  auto* schema = dynamic_cast<TQLXSchemaRoutines*>(Owner());
  return schema ? &schema->Procedures() : nullptr;
}

TQLXRoutine* TQLXRoutines::GetItem(Int32 index) const {
  return static_cast<TQLXRoutine*>(TQLXCatalogObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// System tables

namespace {

// Procedures and Functions: functions add their result's type columns.
TQLXSystemTableDef RoutinesTableDef(const std::string& name, bool function) {
  TQLXSystemTableDef def{name,
                         {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
                          SysDecimal("Version", 2), SysVarChar("Implementation", 15),
                          SysClob("Definition"), SysVarChar("ModuleName", 60),
                          SysInteger("NumParams")},
                         {"Name"}};
  // The type columns go between NumParams and the two SQL columns, which stay last. That makes 8 +
  // 2 = 10 columns for procedures and 8 + 5 + 2 = 15 for functions.
  if (function) {
    // The loop takes each column by value because the elements of a braced list are const and
    // cannot be moved from; the copy can.
    for (TQLXSystemColumnDef column :
         {SysVarChar("Type", 30), SysVarChar("Collation", 40), SysInteger("Length"),
          SysInteger("Precision"), SysInteger("Scale")})
      def.Columns.push_back(std::move(column));
  }
  def.Columns.push_back(SysClob("CreateSQL", true));
  def.Columns.push_back(SysClob("DropSQL", true));
  return def;
}

// ProcedureParams and FunctionParams, keyed by the routine's name column.
TQLXSystemTableDef ParamsTableDef(const std::string& name, const std::string& routineColumn) {
  // The key needs both columns, since parameters of different routines may have the same name.
  return {name,
          {SysVarChar(routineColumn, 40), SysVarChar("Name", 40), SysClob("Description"),
           SysVarChar("Mode", 15), SysVarChar("Type", 30), SysVarChar("Collation", 40),
           SysInteger("Length"), SysInteger("Precision"), SysInteger("Scale"),
           SysInteger("OrdinalPos")},
          {routineColumn, "Name"}};
}

// The privilege tables of routines have the columns of the tables' one.
TQLXSystemTableDef PrivilegesTableDef(const std::string& name) {
  // Columns and indexes are copied, so a change to the tables' privilege definition carries over
  // to both routine tables.
  const TQLXSystemTableDef& tables = TQLXTablePrivileges::SystemTableDef();
  return {name, tables.Columns, tables.Indexes};
}

}  // namespace

const TQLXSystemTableDef& TQLXProcedures::SystemTableDef() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The definitions below follow the same pattern, and the privilege ones can rely on it to
  // have the tables' definition ready when they copy it.
  static const TQLXSystemTableDef def = RoutinesTableDef("Procedures", false);
  return def;
}

const TQLXSystemTableDef& TQLXFunctions::SystemTableDef() {
  static const TQLXSystemTableDef def = RoutinesTableDef("Functions", true);
  return def;
}

const TQLXSystemTableDef& TQLXProcedureParams::SystemTableDef() {
  static const TQLXSystemTableDef def = ParamsTableDef("ProcedureParams", "ProcedureName");
  return def;
}

const TQLXSystemTableDef& TQLXFunctionParams::SystemTableDef() {
  static const TQLXSystemTableDef def = ParamsTableDef("FunctionParams", "FunctionName");
  return def;
}

const TQLXSystemTableDef& TQLXProcedurePrivileges::SystemTableDef() {
  static const TQLXSystemTableDef def = PrivilegesTableDef("ProcedurePrivileges");
  return def;
}

const TQLXSystemTableDef& TQLXFunctionPrivileges::SystemTableDef() {
  static const TQLXSystemTableDef def = PrivilegesTableDef("FunctionPrivileges");
  return def;
}

}  // namespace qlx
