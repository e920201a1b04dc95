// Test tools of table storage: a memory file manager that injects faults
// (fail the Nth write, sync or read; short writes; a disk that runs out of
// space) and records every write, sync and resize it sees; a fake session and
// table owner; a minimal table-file kind over the base block buffer; a
// minimal index file that caches index pages of one key layout.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qlxcompiler.h"
#include "qlxerror.h"
#include "qlxindexpage.h"
#include "qlxmemfilemgr.h"
#include "qlxtablefile.h"

namespace qlx::testing {

// Runs f and returns the engine error it raised (code and unprefixed text),
// or {0, ""} when it raised none.
inline std::pair<Int32, std::string> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQLXException& e) {
    return {e.ErrorCode(), e.ErrorMsg()};
  }
  return {0, ""};
}

// size bytes that differ from their neighbours, starting from seed.
inline std::vector<UInt8> Pattern(Int32 size, UInt8 seed) {
  std::vector<UInt8> bytes(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UInt8>(seed + i * 7);
  return bytes;
}

// What the spy saw, in order.
struct FileEvent {
  enum Kind { Write, Sync, Resize, Read, Reserve } kind;
  std::string file;
  Int64 offset = 0;       // Write, Read, Reserve; the new size for Resize
  Int32 count = 0;        // bytes asked for (Reserve: up to INT32_MAX)
  std::vector<UInt8> head;  // the first bytes written (up to 64)
};

struct FaultPlan {
  // 1-based: the Nth call of its kind fails (0: never). A failed write
  // writes nothing; a short write writes half, a short read reads half.
  Int32 failWriteAt = 0;
  Int32 shortWriteAt = 0;
  Int32 failSyncAt = 0;
  Int32 failReadAt = 0;
  Int32 shortReadAt = 0;
  // The files hand their bytes over in place, as memory files do (each
  // CopyEachAt one read event, and a failed one copies nothing); otherwise
  // they are read as files on disk are.
  bool inPlace = false;
  // Files may not grow beyond this size (0: no limit): a resize or a
  // reservation past it raises, a write past it writes what fits.
  Int64 spaceLimit = 0;
  Int32 writes = 0;
  Int32 syncs = 0;
  Int32 reads = 0;
  std::vector<FileEvent> events;

  std::vector<FileEvent> Of(FileEvent::Kind kind) const {
    std::vector<FileEvent> result;
    std::copy_if(events.begin(), events.end(), std::back_inserter(result),
                 [kind](const FileEvent& e) { return e.kind == kind; });
    return result;
  }
};

class FaultMemoryFile : public TQLXMemoryFile {
 public:
  FaultMemoryFile(TQLXFileManager* manager, FaultPlan& plan) : TQLXMemoryFile(manager), plan_(plan) {}

  Int32 Write(const void* buffer, Int32 count) override {
    FileEvent event{FileEvent::Write, FileName(), Position(), count, {}};
    const auto* bytes = static_cast<const UInt8*>(buffer);
    event.head.assign(bytes, bytes + std::min(count, 64));
    plan_.events.push_back(event);
    ++plan_.writes;
    if (plan_.writes == plan_.failWriteAt) return -1;
    Int32 allowed = plan_.writes == plan_.shortWriteAt ? count / 2 : count;
    if (plan_.spaceLimit > 0) {
      // Bytes inside the file always fit; growth stops at the limit.
      // Room reserved earlier is there too.
      const Int64 room = std::max({plan_.spaceLimit, Size(), reservedEnd_}) - Position();
      allowed = static_cast<Int32>(std::clamp<Int64>(room, 0, allowed));
    }
    return TQLXMemoryFile::Write(buffer, allowed);
  }
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override {
    return Write(bytes.data() + offset, count);
  }
  Int32 Read(void* buffer, Int32 count) override {
    plan_.events.push_back({FileEvent::Read, FileName(), Position(), count, {}});
    ++plan_.reads;
    if (plan_.reads == plan_.failReadAt) return -1;
    return TQLXMemoryFile::Read(buffer, plan_.reads == plan_.shortReadAt ? count / 2 : count);
  }
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override {
    return Read(bytes.data() + offset, count);
  }
  // Header reads go through Read, where the plan counts them and can fail them.
  bool CopyHead(void* /*buffer*/, Int32 /*count*/) override { return false; }
  bool CopyEachAt(std::span<TQLXFileCopy> copies) override {
    if (!plan_.inPlace) return false;
    Int32 count = 0;
    for (const TQLXFileCopy& copy : copies) count += copy.count;
    plan_.events.push_back(
        {FileEvent::Read, FileName(), copies.empty() ? 0 : copies.front().offset, count, {}});
    ++plan_.reads;
    if (plan_.reads == plan_.failReadAt) {
      for (TQLXFileCopy& copy : copies) copy.actual = -1;
      return true;
    }
    return TQLXMemoryFile::CopyEachAt(copies);
  }
  // One write event for each write. With a fault planned the file refuses,
  // so that the caller's writes one by one meet it.
  bool WriteEachAt(std::span<const TQLXFileWrite> writes) override {
    if (!plan_.inPlace || plan_.failWriteAt != 0 || plan_.shortWriteAt != 0 ||
        plan_.spaceLimit != 0)
      return false;
    for (const TQLXFileWrite& write : writes) {
      FileEvent event{FileEvent::Write, FileName(), write.offset, write.count, {}};
      const auto* bytes = static_cast<const UInt8*>(write.buffer);
      event.head.assign(bytes, bytes + std::min(write.count, 64));
      plan_.events.push_back(event);
      ++plan_.writes;
    }
    return TQLXMemoryFile::WriteEachAt(writes);
  }
  bool CopiesInPlace() const override { return plan_.inPlace; }
  void Flush() override {
    plan_.events.push_back({FileEvent::Sync, FileName(), 0, 0, {}});
    ++plan_.syncs;
    if (plan_.syncs == plan_.failSyncAt) throw EQLXRuntimeError("sync failed");
  }
  void Reserve(Int64 offset, Int64 length) override {
    plan_.events.push_back({FileEvent::Reserve, FileName(), offset,
                            static_cast<Int32>(std::min<Int64>(length, INT32_MAX)), {}});
    if (plan_.spaceLimit > 0 && offset + length > plan_.spaceLimit && offset + length > Size()) {
      throw EQLXRuntimeError("No space left on device");
    }
    reservedEnd_ = std::max(reservedEnd_, offset + length);
  }
  void SetSize(Int64 size) override {
    plan_.events.push_back({FileEvent::Resize, FileName(), size, 0, {}});
    if (plan_.spaceLimit > 0 && size > plan_.spaceLimit && size > Size()) {
      throw EQLXRuntimeError("No space left on device");
    }
    TQLXMemoryFile::SetSize(size);
  }

 private:
  FaultPlan& plan_;
  Int64 reservedEnd_ = 0;
};

class FaultFileManager : public TQLXMemoryFileManager {
 public:
  FaultFileManager() : TQLXMemoryFileManager(nullptr) {}
  std::unique_ptr<TQLXFile> NewFile() override { return std::make_unique<FaultMemoryFile>(this, plan); }
  // Reads the whole file as it stands.
  std::vector<UInt8> Contents(const std::string& name) {
    auto stream = OpenFileStream(name, false, true, false);
    std::vector<UInt8> bytes(static_cast<std::size_t>(stream->GetSize()));
    const Int32 reads = plan.reads;
    const Int32 failAt = plan.failReadAt;
    plan.failReadAt = 0;
    stream->Read(bytes.data(), static_cast<Int32>(bytes.size()));
    plan.reads = reads;
    plan.failReadAt = failAt;
    plan.events.pop_back();
    return bytes;
  }
  FaultPlan plan;
};

class FakeSession : public TQLXStorageSession {
 public:
  FakeSession() {
    signature_.DigestString("signature");
    password_.DigestString("password");
  }
  Int32 CharacterSet() const override { return characterSet; }
  const TQLXDigest& SignatureDigest() const override { return signature_; }
  bool SignatureMatches(const TQLXDigest& digest) const override {
    return digest.IsEqual(signature_) || (alsoAccepting_ && digest.IsEqual(alsoAccepted_));
  }
  const TQLXDigest& EncryptionPasswordDigest() const override { return password_; }
  std::string TableFileExtension(TQLXTableFileKind kind) const override {
    switch (kind) {
      case TQLXTableFileKind::Rows: return ".QLXTbl";
      case TQLXTableFileKind::Index: return ".QLXIdx";
      case TQLXTableFileKind::Blob: return ".QLXBlb";
      case TQLXTableFileKind::PublishedUpdates: return ".QLXPbl";
    }
    return "";
  }
  void LogEvent(Int32 category, Int32 requestCode, const std::string& message, Int32) override {
    logged.push_back(std::to_string(category) + " " + std::to_string(requestCode) + " " + message);
  }
  void AdvanceTimestamp(Timestamp t) override { advancedTo.push_back(t.Value); }
  void SetPassword(const std::string& text) { password_.DigestString(text); }
  void SetSignature(const std::string& text) { signature_.DigestString(text); }
  // A second signature files may carry, as an engine accepts its built-in one.
  void AlsoAcceptSignature(const std::string& text) {
    alsoAccepted_.DigestString(text);
    alsoAccepting_ = true;
  }
  void ProgressStart() override { ++progressStarts; }
  // Answers false from the stopAfter-th report on (never when 0).
  bool Progress(Int32 percent) override {
    progress.push_back(percent);
    return stopAfter == 0 || static_cast<Int32>(progress.size()) < stopAfter;
  }
  void ProgressStop() override { ++progressStops; }
  void StatusMessage(const std::string& text) override { statuses.push_back(text); }
  void LogMessage(const std::string& text) override { messages.push_back(text); }
  void VerifyStatus(Int32 phase, const std::string& typeName, const std::string& name,
                    const std::string& detail) override {
    statuses.push_back(std::to_string(phase) + " " + typeName + " " + name +
                       (detail.empty() ? "" : " - " + detail));
  }
  QLX_BEGIN_STRING_CONCAT
  void AlterStatus(Int32 phase, const std::string& typeName, const std::string& name,
                   const std::string& detail) override {
    statuses.push_back("A" + std::to_string(phase) + " " + typeName + " " + name +
                       (detail.empty() ? "" : " - " + detail));
  }
  void OptimizeStatus(Int32 phase, const std::string& typeName, const std::string& name) override {
    statuses.push_back("O" + std::to_string(phase) + " " + typeName + " " + name);
  }
  void EmptyStatus(Int32 phase, const std::string& typeName, const std::string& name,
                   const std::string& detail) override {
    statuses.push_back("E" + std::to_string(phase) + " " + typeName + " " + name +
                       (detail.empty() ? "" : " - " + detail));
  }
  QLX_END_STRING_CONCAT

  Int32 characterSet = 0;
  Int32 progressStarts = 0;
  Int32 progressStops = 0;
  Int32 stopAfter = 0;
  std::vector<Int32> progress;
  std::vector<std::string> statuses;
  std::vector<std::string> messages;  // LogMessage texts, in order
  std::vector<std::string> logged;
  std::vector<Int64> advancedTo;  // every AdvanceTimestamp, in order

 private:
  TQLXDigest signature_;
  TQLXDigest password_;
  TQLXDigest alsoAccepted_;
  bool alsoAccepting_ = false;
};

class FakeOwner : public TQLXTableFileOwner {
 public:
  FakeOwner(FakeSession& session, TQLXFileManager& files) : session_(session), files_(files) {}
  TQLXStorageSession& Session() override { return session_; }
  TQLXFileManager& FileManager() override { return files_; }
  std::string FilePath() const override { return path; }
  std::string TableName() const override { return name; }
  std::string TableTypeName() const override { return "table"; }
  UInt32 StructureChecksum() const override { return checksum; }
  bool Encrypted() const override { return encrypted; }
  bool IsTemporary() const override { return false; }
  bool IsTransient() const override { return false; }
  bool IsReadOnly() const override { return false; }
  bool IsRestoring() const override { return false; }
  bool OpenedExclusively() const override { return exclusive; }
  bool HoldsTransactionLock() const override { return false; }
  bool IgnoreInterruptedWrite() const override { return ignoreInterruptedWrite; }
  bool IgnoreStructureMismatch() const override { return false; }
  // As the table manager answers: a table open exclusively changes only
  // through its own managers.
  bool FilesChanged() override {
    ++changeChecks;
    return !exclusive && manager != nullptr && manager->HasChanged();
  }

  std::string path = "db/";
  std::string name = "T";
  UInt32 checksum = 0x12345678u;
  bool encrypted = false;
  bool exclusive = false;
  bool ignoreInterruptedWrite = false;
  Int32 changeChecks = 0;
  TQLXTableFileManager* manager = nullptr;

 private:
  FakeSession& session_;
  TQLXFileManager& files_;
};

// Sets byte 10 of block number to value through manager, and flushes.
inline void ChangeByteAndFlush(TQLXTableFileManager& manager, Int32 number, UInt8 value) {
  bool changed = false;
  TQLXBlockRef block = manager.GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
  block->Image()[10] = value;
  block->SetDirty();
  block.Release();
  manager.Flush(false);
}

// The smallest table-file kind: base blocks, a 56-byte header.
class TestTableFile : public TQLXTableFileManager {
 public:
  TestTableFile(FakeOwner& owner, Int32 blockSize, Int32 cacheBlocks)
      : TQLXTableFileManager(owner), blockSize_(blockSize), cacheBlocks_(cacheBlocks) {
    owner.manager = this;
  }
  TQLXTableFileKind GetFileKind() const override { return TQLXTableFileKind::Rows; }
  Int64 GetDataStart() const override { return DATA_START; }
  Int32 GetHeaderSize() const override { return HEADER_SIZE; }
  std::string GetBlockKindName() const override { return "row"; }
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TQLXTableFileBuffer>(*this);
  }
  Int32 GetCacheBlockCount() const override { return cacheBlocks_; }
  Int32 GetBlockSize() const override { return blockSize_; }
  // The block size from now on; buffers made before keep theirs.
  void SetBlockSize(Int32 size) { blockSize_ = size; }
  bool SharesMemoryBlocks() const override { return shares; }
  bool RenewsBuffers() const override { return renews; }

  // Buffers may show the blocks of a file kept in memory in place.
  bool shares = false;
  // A dropped cache's buffers are kept to be renewed.
  bool renews = false;
  static constexpr Int64 DATA_START = 1024;
  static constexpr Int32 HEADER_SIZE = 56;

 private:
  Int32 blockSize_;
  Int32 cacheBlocks_;
};

}  // namespace qlx::testing

// ---------------------------------------------------------------------------
// Rows file and rowset navigator: a table with its rows manager, a fake of
// the table manager's BLOB and evaluator hooks, and file managers with the
// row-lock offsets the tests need.

#include <map>

#include "qlxlayout.h"
#include "qlxosfilemgr.h"
#include "qlxrowsetnav.h"
#include "table_test_support.h"

namespace qlx::testing {

// Files on disk whose row locks start where the engine's own operating-system
// file manager puts them.
class RowLockOSFileManager : public TQLXOSFileManager {
 public:
  RowLockOSFileManager() : TQLXOSFileManager(nullptr) {}
  Int64 GetMaxRowsFileSize() const override { return 4000000000LL; }
  Int64 GetMaxFileSize() const override { return 4000000000LL; }
};

// A memory file manager whose rows files may grow beyond any block number.
class UnlimitedRowsFileManager : public FaultFileManager {
 public:
  Int64 GetMaxRowsFileSize() const override { return 1LL << 50; }
};

// The table manager's side of row values: BLOBs kept in a map by first block.
class FakeRowsetHost : public TQLXRowsetHost {
 public:
  void ReadBlob(Int32 ownerStamp, Int32 block, TQLXMemoryStream& stream, bool) override {
    ++reads;
    readStamps.push_back(ownerStamp);
    const std::vector<UInt8>& bytes = blobs[block];
    stream.SetSize(0);
    stream.Write(bytes.data(), static_cast<Int32>(bytes.size()));
    stream.SetPosition(0);
  }
  void WriteBlob(void*, Int32 ownerStamp, Int32& block, Int32& size, Int32,
                 TQLXMemoryStream& stream) override {
    writeStamps.push_back(ownerStamp);
    if (block < 1) block = nextBlock++;
    blobs[block].assign(stream.Memory(), stream.Memory() + stream.Size());
    size = static_cast<Int32>(stream.Size());
  }
  void GiveUpBlob(Int32 ownerStamp, Int32 block) override { givenUp.emplace_back(ownerStamp, block); }
  void EvaluateComputed(TQLXExprToken*, TQLXRowValues&, TQLXValue& result) override {
    result.SetNull(true);
  }

  std::map<Int32, std::vector<UInt8>> blobs;
  std::vector<std::pair<Int32, Int32>> givenUp;  // (owner stamp, first block) of chains given up
  Int32 nextBlock = 100;
  Int32 reads = 0;
  std::vector<Int32> readStamps;
  std::vector<Int32> writeStamps;
};

// A base table "T" (row id, Integer "N", identity "Id" seed 10 increment 5,
// BLOB "B") with its rows file manager over files, not yet opened.
struct RowsTable {
  static constexpr Int32 N = 1;
  static constexpr Int32 ID = 2;
  static constexpr Int32 BLOB = 3;
  static constexpr Int32 SEED = 10;
  static constexpr Int32 INCREMENT = 5;

  explicit RowsTable(TQLXFileManager& files, const std::string& path = "db/")
      : owner(session, files) {
    owner.path = path;
    std::unique_ptr<TQLXBaseTable> definition = tree.NewTable("T");
    table_test::TableTree::AddColumn(*definition, {"N", DT_INTEGER});
    TQLXColumn* id = table_test::TableTree::AddColumn(*definition, {"Id", DT_INTEGER});
    id->SetIdentity(true);
    id->SetIdentitySeed(SEED);
    id->SetIdentityIncrement(INCREMENT);
    table_test::TableTree::AddColumn(*definition, {"B", DT_BLOB});
    table = tree.Create(std::move(definition));
    owner.checksum = table->StructureChecksum();
    NewManager();
  }
  ~RowsTable() {
    if (rows && rows->IsOpen()) rows->Close();
  }

  // A fresh manager (as another open of the table would make).
  void NewManager() {
    if (rows && rows->IsOpen()) rows->Close();
    rows = std::make_unique<TQLXRowsetManager>(owner, *table);
    owner.manager = rows.get();
  }
  // Values over a free-standing row buffer, as the table manager fills them.
  struct Source {
    std::unique_ptr<TQLXRowsetRow> buffer;
    std::unique_ptr<TQLXRowsetRowValues> values;
  };
  Source NewSource() {
    Source source{rows->CreateBlockBuffer(),
                  TQLXRowValues::Create<TQLXRowsetRowValues>(rows->CharacterSet(),
                                                             table->Columns(), host)};
    source.values->SetRow(source.buffer.get());
    return source;
  }
  // Inserts a row as the table manager does: next row id, version and
  // identity. Returns the row number.
  Int32 Insert(TQLXRowsetNavigator& nav, Int32 n, Int32 blobBlock = 0) {
    Source source = NewSource();
    source.values->Value(0).SetAsInteger(rows->NextRowID());
    source.values->Value(N).SetAsInteger(n);
    source.values->Value(ID).SetAsInteger(rows->NextIdentity(ID));
    source.values->Value(BLOB).SetBlobBlock(blobBlock);
    Int32 updateCount = 0;
    Int32 rowNumber = 0;
    nav.InsertRow(rows->NextRowVersion(), *source.values, updateCount, rowNumber);
    lastSourceBlob = source.values->Value(BLOB).GetBlobBlock();
    return rowNumber;
  }
  // The Int32 at offset of a row block as the manager sees it.
  Int32 Stored(Int32 row, std::size_t offset) {
    TQLXRowRef ref = rows->GetBlock(row, false, 0, TQLXReadDirection::None);
    return LoadInt32LE(ref->Image(), offset);
  }

  table_test::TableTree tree;
  TQLXBaseTable* table = nullptr;
  FakeSession session;
  FakeOwner owner;
  FakeRowsetHost host;
  std::unique_ptr<TQLXRowsetManager> rows;
  Int32 lastSourceBlob = 0;  // the BLOB reference the last inserted source ended with
};

// The smallest index file: index pages of one layout, the key counters of
// the page operations, and a fresh page from the cache by type.
class TestIndexFile : public TQLXTableFileManager, public TQLXIndexPageHost {
 public:
  TestIndexFile(FakeOwner& owner, Int32 pageSize, const TQLXIndexKeyLayout& layout)
      : TQLXTableFileManager(owner), pageSize_(pageSize), layout_(&layout) {
    owner.manager = this;
  }
  TQLXTableFileKind GetFileKind() const override { return TQLXTableFileKind::Index; }
  Int64 GetDataStart() const override { return 1024; }
  Int32 GetHeaderSize() const override { return 56; }
  std::string GetBlockKindName() const override { return "index page"; }
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TQLXIndexPage>(*this, *this);
  }
  Int32 GetCacheBlockCount() const override { return 8; }
  Int32 GetBlockSize() const override { return pageSize_; }

  const TQLXIndexKeyLayout& CurrentKeyLayout() const override { return *layout_; }
  void SetCurrentKeyLayout(const TQLXIndexKeyLayout& layout) { layout_ = &layout; }
  void IncLeafKeyCount() override { ++leafKeys; }
  void DecLeafKeyCount() override { --leafKeys; }
  void IncInternalKeyCount() override { ++internalKeys; }
  void DecInternalKeyCount() override { --internalKeys; }

  // A page outside the cache, cleared, of type.
  std::unique_ptr<TQLXIndexPage> NewPage(UInt8 type = INDEX_PAGE_ROOT_LEAF) {
    auto page = std::make_unique<TQLXIndexPage>(*this, *this);
    page->Reset();
    page->SetPageType(type);
    return page;
  }
  // A cleared page of type from the cache, pinned.
  TQLXBlockRef AllocatePage(UInt8 type) {
    bool changed = false;
    TQLXBlockRef ref = AllocateBlock(changed);
    static_cast<TQLXIndexPage*>(ref.Get())->SetPageType(type);
    return ref;
  }
  TQLXBlockRef GetPage(Int32 number) {
    bool changed = false;
    return GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
  }

  Int32 leafKeys = 0;
  Int32 internalKeys = 0;

 private:
  Int32 pageSize_;
  const TQLXIndexKeyLayout* layout_;
};

}  // namespace qlx::testing

// ---------------------------------------------------------------------------
// Index trees: an index file that keeps each index's root page and counters
// in its header (five Int32 an index after the common header), so that a
// second manager on the same file sees the trees the first one wrote.

#include <array>

#include "qlxindexnav.h"

namespace qlx::testing {

// An owner whose cache misses look for other processes' changes only when
// asked to: a manager with unflushed changes would otherwise read its own
// header back over them, which the table manager's write lock rules out.
class TreeOwner : public FakeOwner {
 public:
  using FakeOwner::FakeOwner;
  bool FilesChanged() override { return detectChanges && FakeOwner::FilesChanged(); }
  bool detectChanges = false;
};

struct TestIndexHeader {
  Int32 root = 0;
  Int32 internalPages = 0;
  Int32 internalKeys = 0;
  Int32 leafPages = 0;
  Int32 leafKeys = 0;
};

class TestIndexTreeFile : public TQLXTableFileManager,
                          public TQLXIndexPageHost,
                          public TQLXIndexTreeHost {
 public:
  TestIndexTreeFile(FakeOwner& owner, Int32 pageSize,
                    std::vector<const TQLXIndexKeyLayout*> layouts, Int32 cacheBlocks = 8)
      : TQLXTableFileManager(owner),
        pageSize_(pageSize),
        cacheBlocks_(cacheBlocks),
        layouts_(std::move(layouts)),
        headers_(layouts_.size()) {
    owner.manager = this;
  }
  TQLXTableFileKind GetFileKind() const override { return TQLXTableFileKind::Index; }
  Int64 GetDataStart() const override { return 1024; }
  Int32 GetHeaderSize() const override {
    return (TABLE_FILE_HEADER_SIZE + ENTRY_SIZE * static_cast<Int32>(layouts_.size()) + 7) / 8 * 8;
  }
  std::string GetBlockKindName() const override { return "index page"; }
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TQLXIndexPage>(*this, *this);
  }
  Int32 GetCacheBlockCount() const override { return cacheBlocks_; }
  Int32 GetBlockSize() const override { return pageSize_; }
  void InitializeHeader() override {
    TQLXTableFileManager::InitializeHeader();
    headers_.assign(layouts_.size(), TestIndexHeader{});
  }
  void ParseHeader(std::span<const UInt8> bytes) override {
    TQLXTableFileManager::ParseHeader(bytes);
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      const std::size_t at = TABLE_FILE_HEADER_SIZE + i * ENTRY_SIZE;
      const std::array<Int32*, 5> fields = Fields(headers_[i]);
      for (std::size_t k = 0; k < fields.size(); ++k) *fields[k] = LoadInt32LE(bytes, at + 4 * k);
    }
  }
  void BuildHeader(std::span<UInt8> bytes, bool increment) override {
    TQLXTableFileManager::BuildHeader(bytes, increment);
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      const std::size_t at = TABLE_FILE_HEADER_SIZE + i * ENTRY_SIZE;
      const std::array<Int32*, 5> fields = Fields(headers_[i]);
      for (std::size_t k = 0; k < fields.size(); ++k) StoreInt32LE(bytes, at + 4 * k, *fields[k]);
    }
  }

  // TQLXIndexPageHost and TQLXIndexTreeHost.
  const TQLXIndexKeyLayout& CurrentKeyLayout() const override {
    return *layouts_[static_cast<std::size_t>(current_)];
  }
  void IncLeafKeyCount() override { Change(Current().leafKeys, 1); }
  void DecLeafKeyCount() override { Change(Current().leafKeys, -1); }
  void IncInternalKeyCount() override { Change(Current().internalKeys, 1); }
  void DecInternalKeyCount() override { Change(Current().internalKeys, -1); }
  TQLXTableFileManager& IndexFile() override { return *this; }
  void SetCurrentIndex(Int32 index) override { current_ = index; }
  Int32 GetRootPage() const override { return Current().root; }
  void SetRootPage(Int32 page) override { Change(Current().root, page - Current().root); }
  Int32 GetInternalKeyCount() const override { return Current().internalKeys; }
  void SetInternalKeyCount(Int32 count) override {
    Change(Current().internalKeys, count - Current().internalKeys);
  }
  void IncInternalPageCount() override { Change(Current().internalPages, 1); }
  void DecInternalPageCount() override { Change(Current().internalPages, -1); }
  Int32 GetLeafKeyCount() const override { return Current().leafKeys; }
  Int32 GetAverageInternalKeys() const override {
    return Current().internalPages > 0 ? Current().internalKeys / Current().internalPages : 0;
  }
  Int32 GetAverageLeafKeys() const override {
    return Current().leafPages > 0 ? Current().leafKeys / Current().leafPages : 0;
  }
  std::unique_ptr<TQLXIndexPage> NewPageBuffer() override {
    auto page = std::make_unique<TQLXIndexPage>(*this, *this);
    page->Reset();
    return page;
  }
  TQLXBlockRef GetPageChecked(Int32 number, bool& restart) override {
    ++checkedGets;
    return GetCachedBlock(number, false, restart, 0, TQLXReadDirection::None);
  }
  TQLXBlockRef GetPage(Int32 number) override {
    bool changed = false;
    return GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
  }
  TQLXBlockRef AllocatePage(UInt8 type) override {
    bool changed = false;
    TQLXBlockRef ref = AllocateBlock(changed);
    if (!ref) return ref;
    static_cast<TQLXIndexPage*>(ref.Get())->SetPageType(type);
    if (type == INDEX_PAGE_INTERNAL) Change(Current().internalPages, 1);
    if (type >= INDEX_PAGE_LEAF) Change(Current().leafPages, 1);
    return ref;
  }
  void FreePage(TQLXIndexPage& page) override {
    if (page.PageType() == INDEX_PAGE_INTERNAL) Change(Current().internalPages, -1);
    if (page.PageType() >= INDEX_PAGE_LEAF) Change(Current().leafPages, -1);
    FreeBlock(page);
  }

  const TestIndexHeader& Entry(Int32 index) const { return headers_[static_cast<std::size_t>(index)]; }

  Int32 checkedGets = 0;

 private:
  static constexpr Int32 ENTRY_SIZE = 20;
  static std::array<Int32*, 5> Fields(TestIndexHeader& h) {
    return {&h.root, &h.internalPages, &h.internalKeys, &h.leafPages, &h.leafKeys};
  }
  TestIndexHeader& Current() { return headers_[static_cast<std::size_t>(current_)]; }
  const TestIndexHeader& Current() const { return headers_[static_cast<std::size_t>(current_)]; }
  void Change(Int32& field, Int32 delta) {
    if (delta == 0) return;
    field += delta;
    MarkHeaderDirty();
  }

  Int32 pageSize_;
  Int32 cacheBlocks_;
  std::vector<const TQLXIndexKeyLayout*> layouts_;
  std::vector<TestIndexHeader> headers_;
  Int32 current_ = 0;
};


// One entry of a leaf as the tree holds it: the key's values as text, the
// row identifier (0 in the unique layout) and the pointer.
struct TreeEntry {
  std::string key;
  Int32 row = 0;
  Int32 pointer = 0;
  bool operator==(const TreeEntry&) const = default;
};

// What a walk of one index's tree found: its faults (empty when the tree is
// sound), the leaf entries in key order and the counts the header keeps.
struct TreeReport {
  std::string fault;
  std::vector<TreeEntry> entries;
  TestIndexHeader counted;
  Int32 height = 0;
};

// Walks the tree of index from its root: every page valid, of the type its
// place demands, not empty, not overfull; every separator equal to its
// child's first entry; all leaves at one depth, linked both ways in order;
// entries strictly ascending across pages.
inline TreeReport InspectIndexTree(TestIndexTreeFile& file, Int32 index) {
  TreeReport report;
  file.SetCurrentIndex(index);
  const TQLXIndexKeyLayout& layout = file.CurrentKeyLayout();
  report.counted.root = file.GetRootPage();
  if (report.counted.root == 0) return report;
  std::vector<Int32> leaves;
  std::vector<UInt8> lastKey;
  Int32 lastRow = 0;
  const auto fail = [&](const std::string& text) {
    if (report.fault.empty()) report.fault = text;
  };
  // (page, depth, separator bytes and row identifier; empty at the root)
  std::function<void(Int32, Int32, const std::vector<UInt8>&, Int32)> walk =
      [&](Int32 number, Int32 depth, const std::vector<UInt8>& separator, Int32 separatorRow) {
        const std::string at = "page " + std::to_string(number) + ": ";
        if (number < 1 || number > file.GetBlockCount() || depth > 64) {
          fail(at + "pointer out of the file or too deep");
          return;
        }
        TQLXBlockRef ref = file.GetPage(number);
        auto& page = *static_cast<TQLXIndexPage*>(ref.Get());
        if (!page.IsValid()) return fail(at + "malformed");
        const bool root = depth == 0;
        const bool rootType =
            page.PageType() == INDEX_PAGE_ROOT || page.PageType() == INDEX_PAGE_ROOT_LEAF;
        if (root != rootType) return fail(at + "type " + std::to_string(page.PageType()));
        if (page.KeyCount() == 0) return fail(at + "empty");
        if (page.IsOverfull()) return fail(at + "overfull");
        const std::unique_ptr<TQLXIndexKey> owned = TQLXIndexKey::Create(layout);
        TQLXIndexKey& cursor = *owned;
        cursor.SetPage(&page);
        if (!root && (layout.CompareKeys(cursor.KeyBytes(), separator.data(), layout.ColumnCount(),
                                         -1, 0, false) != 0 ||
                      cursor.GetRowId() != separatorRow)) {
          return fail(at + "separator differs from the first entry");
        }
        if (page.IsLeaf()) {
          if (report.height == 0) report.height = depth + 1;
          if (report.height != depth + 1) return fail(at + "leaf at another depth");
          leaves.push_back(number);
          ++report.counted.leafPages;
          report.counted.leafKeys += page.EntryCount();
          do {
            const UInt8* key = cursor.KeyBytes();
            if (!lastKey.empty()) {
              const Int32 order = layout.CompareKeys(lastKey.data(), key, layout.ColumnCount(),
                                                     -1, 0, false);
              if (order > 0 || (order == 0 && (layout.UniqueLayout() || lastRow >= cursor.GetRowId()))) {
                return fail(at + "entries out of order");
              }
            }
            lastKey.assign(key, key + layout.KeySize());
            lastRow = cursor.GetRowId();
            report.entries.push_back({KeyValuesToText(cursor), cursor.GetRowId(), cursor.GetPointer()});
          } while (cursor.Next());
          return;
        }
        if (page.PageType() == INDEX_PAGE_INTERNAL) {
          ++report.counted.internalPages;
          report.counted.internalKeys += page.EntryCount();
        }
        do {
          const std::vector<UInt8> key(cursor.KeyBytes(), cursor.KeyBytes() + layout.KeySize());
          walk(cursor.GetPointer(), depth + 1, key, cursor.GetRowId());
        } while (report.fault.empty() && cursor.Next());
      };
  walk(report.counted.root, 0, {}, 0);
  for (std::size_t i = 0; report.fault.empty() && i < leaves.size(); ++i) {
    TQLXBlockRef ref = file.GetPage(leaves[i]);
    auto& page = *static_cast<TQLXIndexPage*>(ref.Get());
    const Int32 prior = i > 0 ? leaves[i - 1] : 0;
    const Int32 next = i + 1 < leaves.size() ? leaves[i + 1] : 0;
    if (page.PriorPage() != prior || page.NextBlock() != next) {
      fail("page " + std::to_string(leaves[i]) + ": leaf links " +
           std::to_string(page.PriorPage()) + "/" + std::to_string(page.NextBlock()) +
           ", expected " + std::to_string(prior) + "/" + std::to_string(next));
    }
  }
  return report;
}

// An index file of the layouts (which outlive it) with its own session and
// owner; the test sets the owner's flags and opens the file.
struct IndexTreeBench {
  IndexTreeBench(TQLXFileManager& files, Int32 pageSize,
                 std::vector<const TQLXIndexKeyLayout*> layouts, Int32 cacheBlocks = 8)
      : owner(session, files), file(owner, pageSize, std::move(layouts), cacheBlocks) {}
  ~IndexTreeBench() { file.Close(); }
  IndexTreeBench(const IndexTreeBench&) = delete;
  IndexTreeBench& operator=(const IndexTreeBench&) = delete;

  FakeSession session;
  TreeOwner owner;
  TestIndexTreeFile file;
};

}  // namespace qlx::testing
