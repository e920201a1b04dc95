/*
 * Builds small index trees by hand through TQLXIndexManager and checks the bytes, counters, free
 * list and messages that result, then ends with trees that navigators fill. The fixture sets up
 * one table, a rows file and one manager over an in-memory file manager. Tests change pages
 * through the manager, flush, and read the stored bytes back with Peek, or write bytes with Poke
 * and open a new manager on them. The verification tests compare whole messages, with and without
 * repair. The collation tests work on a second file next to the index file, which records the
 * collator version each tree was ordered by.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qlxenv.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxindexfile.h"
#include "qlxlayout.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::TestTableFile;
using table_test::TableTree;

// The path the owner named "T" gives its index file. Poke and Peek open it by this name, so it
// must follow the fixture's table name.
constexpr const char* FILE_NAME = "db/T.QLXIdx";
// Also the highest valid row pointer. BuildTree uses keys as row pointers, so keys in trees that
// are verified have to stay within 1 to 40.
constexpr Int32 ROW_BLOCKS = 40;

// Table "T" (row id, Integer "N", CHAR(10) "S" under an English collation)
// with the indexes "A", "B" on N, "Text" on S, and the hidden primary key:
// four index entries. Its index file, and a rows file of ROW_BLOCKS rows
// that bounds the leaves' row pointers.
class IndexFileTest : public ::testing::Test {
 protected:
  // The definition is complete, hidden primary key included, before the manager is made, since the
  // manager's number of entries comes from the table's indexes. The rows owner is named "R" so
  // that its file does not share a name with the index file.
  IndexFileTest() : owner_(session_, files_), rowsOwner_(session_, files_) {
    std::unique_ptr<TQLXBaseTable> definition = tree_.NewTable("T");
    TableTree::AddColumn(*definition, {"N", DT_INTEGER});
    TQLXColumn* text = TableTree::AddColumn(*definition, {"S", DT_CHAR, ST_NONE, 10});
    text->SetCollation(ENGLISH);
    TableTree::AddIndex(*definition, "A", {"N"});
    TableTree::AddIndex(*definition, "B", {"N"});
    TableTree::AddIndex(*definition, "Text", {"S"});
    table_ = tree_.Create(std::move(definition));
    owner_.checksum = table_->StructureChecksum();
    rowsOwner_.name = "R";
    rows_ = std::make_unique<TestTableFile>(rowsOwner_, 64, 8);
    rows_->OpenOrCreate();
    // Rows are only allocated, never filled: verification of the index needs their number, not
    // their content.
    for (Int32 i = 0; i < ROW_BLOCKS; ++i) {
      bool changed = false;
      rows_->AllocateBlock(changed);
    }
    NewManager();
    index_->OpenOrCreate();
  }
  ~IndexFileTest() override {
    if (index_ && index_->IsOpen()) index_->Close();
    rows_->Close();
  }

  // A fresh manager, as the next open of the table makes.
  void NewManager() {
    // The old manager is closed before the new one exists, so two open managers never meet on the
    // file here. The new one is left closed, which lets a test choose between Open, OpenOrCreate,
    // Rename and Delete.
    if (index_ && index_->IsOpen()) index_->Close();
    index_ = std::make_unique<TQLXIndexManager>(owner_, *table_, *rows_);
    owner_.manager = index_.get();
  }
  void Reopen() {
    NewManager();
    index_->Open();
  }

  // Gives the position in the table's index list, which is also the entry's position in the file
  // header, or -1 for a name that is not there.
  Int32 IndexNumber(const std::string& name) const {
    for (Int32 i = 0; i < table_->Indexes().Count(); ++i) {
      if (table_->Indexes().GetItem(i)->Name() == name) return i;
    }
    return -1;
  }

  // A tree of index i over the integer keys of each leaf (row identifier =
  // key, row pointer = key): a root leaf for one leaf, else a root over the
  // leaves, or with internal a root over one internal page over them.
  // Returns the page numbers in allocation order.
  std::vector<Int32> BuildTree(Int32 i, const std::vector<std::vector<Int32>>& leaves,
                               bool internal = false) {
    // Pages and keys are counted for the current index, so it is chosen before anything is
    // allocated. In a new file {{1, 2, 3}, {4, 5}} with internal gives root 1, internal page 2 and
    // leaves 3 and 4. Passing internal needs at least two leaves, because a root leaf has no page
    // at pages[1] to link, and a leaf under a parent needs at least one key.
    index_->SetCurrentIndex(i);
    const TQLXIndexKeyLayout& layout = index_->CurrentKeyLayout();
    auto key = TQLXContainedIndexKeyValues::Create(layout);
    auto cursor = TQLXIndexKey::Create(layout);
    // Serves leaves and parents alike. In a leaf the pointer is a row, in a parent it is the
    // child's page number, and the key is then the child's first key.
    auto insert = [&](TQLXIndexPage& page, Int32 k, Int32 pointer) {
      (*key)[0].SetAsInteger(k);
      key->SetRowId(k);
      cursor->SetPage(&page);
      page.InsertEntry(*key, pointer, *cursor);
    };
    std::vector<Int32> numbers;
    // The references are kept to the end because parent and prior are plain pointers to the pages
    // they hold.
    std::vector<TQLXIndexPageRef> pages;
    const bool rootLeaf = leaves.size() == 1;
    if (!rootLeaf) {
      pages.push_back(index_->AllocatePage(INDEX_PAGE_ROOT));
      if (internal) pages.push_back(index_->AllocatePage(INDEX_PAGE_INTERNAL));
    }
    TQLXIndexPage* parent = rootLeaf ? nullptr : pages.back().Get();
    TQLXIndexPage* prior = nullptr;
    for (const std::vector<Int32>& keys : leaves) {
      pages.push_back(index_->AllocatePage(rootLeaf ? INDEX_PAGE_ROOT_LEAF : INDEX_PAGE_LEAF));
      TQLXIndexPage& leaf = *pages.back();
      for (Int32 k : keys) insert(leaf, k, k);
      // Neighbouring leaves are linked both ways. The first leaf's prior link and the last one's
      // next link stay as AllocatePage left them.
      if (prior != nullptr) {
        prior->SetNextBlock(leaf.BlockNumber());
        leaf.SetPriorPage(prior->BlockNumber());
      }
      if (parent != nullptr) insert(*parent, keys.front(), leaf.BlockNumber());
      prior = &leaf;
    }
    // With an internal page the separators of the leaves went into that page, so the root gets a
    // single entry, keyed by the smallest key of the whole tree.
    if (internal) insert(*pages.front(), leaves.front().front(), pages[1]->BlockNumber());
    for (TQLXIndexPageRef& page : pages) numbers.push_back(page->BlockNumber());
    index_->SetRootPage(numbers.front());
    return numbers;
  }

  // A key cursor on the first entry of page.
  static std::unique_ptr<TQLXIndexKey> CursorOn(TQLXIndexPage& page) {
    // The cursor only points at the page, so the caller keeps its page reference alive for as long
    // as it uses the cursor.
    auto cursor = TQLXIndexKey::Create(page.Layout());
    cursor->SetPage(&page);
    return cursor;
  }

  // Writes value over the Int32 at offset of the index file.
  void Poke(Int64 offset, Int32 value) {
    // Writes past the manager, which does not learn of it. Tests flush before the call, so that a
    // later write does not cover the value, and open a new manager after it.
    auto stream = files_.OpenFileStream(FILE_NAME, false, false, false);
    std::vector<UInt8> bytes(4);
    StoreInt32LE(bytes, 0, value);
    stream->Seek(offset, SEEK_FROM_BEGINNING);
    stream->Write(bytes.data(), 4);
  }
  Int32 Peek(Int64 offset) {
    // Sees only what has been written to the file, so changes still held in the manager's memory
    // do not show before a flush.
    const std::vector<UInt8> bytes = files_.Contents(FILE_NAME);
    return LoadInt32LE(bytes, static_cast<std::size_t>(offset));
  }
  static Int64 EntryAt(Int32 i, std::size_t field) {
    // Entries follow the common file header without a gap, and field is a byte offset within the
    // entry. With a header of 54 bytes and entries of 20, entry 2 starts at 94.
    return TABLE_FILE_HEADER_SIZE + index_file::ENTRY_SIZE * i + static_cast<Int64>(field);
  }
  Int64 PageAt(Int32 page) const {
    // Pages are numbered from 1, since 0 means no page in links and roots. Page 1 lies at
    // DATA_START, page 3 two page sizes further on.
    return index_file::DATA_START + static_cast<Int64>(page - 1) * table_->IndexPageSize();
  }

  // Verification of the file as flushed.
  std::vector<std::string> Verify(bool repair, bool& errorsFound) {
    // The flush comes first because changes made through the manager must be in the file that is
    // verified. Messages and the error flag are reset so that each call reports its own run only.
    // The result must be true, so a run meant to be stopped calls the manager directly.
    index_->Flush(false);
    session_.messages.clear();
    errorsFound = false;
    EXPECT_TRUE(index_->Verify(repair, errorsFound));
    return session_.messages;
  }
  // The verification message for a finding about index name.
  static std::string IndexFinding(const std::string& name, const std::string& message,
                                  bool repair) {
    return "Verification error for the index " + name + " in the T table file " + FILE_NAME +
           " (" + message + ") - " + (repair ? "Fixed" : "Not Fixed");
  }
  // Used for damage that is not put down to one index: the free list and the links between
  // neighbouring pages.
  static std::string FileFinding(const std::string& message, bool repair) {
    return std::string("Verification error for the T table file ") + FILE_NAME + " (" + message +
           ") - " + (repair ? "Fixed" : "Not Fixed");
  }

  static constexpr Int32 ENGLISH = 1033;

  // Members are destroyed in reverse order, so the manager goes before the rows file, the table
  // and the owners it was built on, and the owners before the session and file manager.
  FaultFileManager files_;
  FakeSession session_;
  FakeOwner owner_;
  FakeOwner rowsOwner_;
  TableTree tree_;
  // Points to the table made by tree_ and is not freed here.
  TQLXBaseTable* table_ = nullptr;
  std::unique_ptr<TestTableFile> rows_;
  std::unique_ptr<TQLXIndexManager> index_;
};

// ---------------------------------------------------------------------------
// Geometry and header

TEST_F(IndexFileTest, GeometryFollowsTheTable) {
  // Entries are numbered in the order the indexes were added, and the hidden primary key comes
  // last as number 3. Later tests rely on these numbers.
  ASSERT_EQ(IndexNumber("A"), 0);
  ASSERT_EQ(IndexNumber("B"), 1);
  ASSERT_EQ(IndexNumber("Text"), 2);
  EXPECT_EQ(index_->IndexCount(), 4);
  EXPECT_EQ(index_->GetDataStart(), 8192);
  EXPECT_EQ(index_->GetHeaderSize(), 136);  // 54 + 80, rounded up to 8
  EXPECT_EQ(index_->GetBlockKindName(), "index page");
  EXPECT_EQ(index_->GetBlockSize(), table_->IndexPageSize());
  // The cache holds as many pages as fit the table's index buffer size, but never fewer than 8.
  EXPECT_EQ(index_->GetCacheBlockCount(),
            std::max(table_->MaxIndexBufferSize() / table_->IndexPageSize(), 8));
  // The entries must fit between the 54 header bytes and the first block: (8192 - 54) / 20 gives
  // 406 and (1024 - 54) / 20 gives 48. A 407th entry would end at 8194, a 49th at 1034.
  EXPECT_EQ(TQLXIndexManager::MaxIndexCount(8192), 406);
  EXPECT_EQ(TQLXIndexManager::MaxIndexCount(1024), 48);
  // 406 entries still end before the first block.
  EXPECT_LE(RoundUpToMultiple(54 + 20 * 406, 8), 8192);
  EXPECT_LE(RoundUpToMultiple(54 + 20 * 48, 8), 1024);
  for (Int32 i = 0; i < 4; ++i) {
    // The step of 4 visits the five Int32 fields of an entry. In a new file they are all 0, and a
    // root of 0 means the index has no tree.
    for (std::size_t field = 0; field < 20; field += 4) EXPECT_EQ(Peek(EntryAt(i, field)), 0);
  }
}

TEST_F(IndexFileTest, EntriesAreStoredFieldByFieldAndReadBack) {
  index_->SetCurrentIndex(2);
  // The tree takes pages 1 to 4: root, internal page and two leaves. Neither the root nor its
  // single entry is counted, so there is 1 internal page with 2 keys, and 2 leaf pages with 3 + 2
  // = 5 keys.
  const std::vector<Int32> pages = BuildTree(2, {{1, 2, 3}, {4, 5}}, true);
  index_->Flush(false);
  EXPECT_EQ(Peek(EntryAt(2, index_file::ROOT_PAGE)), pages[0]);
  EXPECT_EQ(Peek(EntryAt(2, index_file::INTERNAL_PAGE_COUNT)), 1);
  EXPECT_EQ(Peek(EntryAt(2, index_file::INTERNAL_KEY_COUNT)), 2);
  EXPECT_EQ(Peek(EntryAt(2, index_file::LEAF_PAGE_COUNT)), 2);
  EXPECT_EQ(Peek(EntryAt(2, index_file::LEAF_KEY_COUNT)), 5);
  // The entry before it is untouched, so the fields went to the place of entry 2 and nowhere else.
  EXPECT_EQ(Peek(EntryAt(1, index_file::ROOT_PAGE)), 0);

  Reopen();
  index_->SetCurrentIndex(2);
  EXPECT_EQ(index_->GetRootPage(), pages[0]);
  EXPECT_EQ(index_->GetInternalPageCount(), 1);
  EXPECT_EQ(index_->GetInternalKeyCount(), 2);
  EXPECT_EQ(index_->GetLeafPageCount(), 2);
  EXPECT_EQ(index_->GetLeafKeyCount(), 5);
}

TEST_F(IndexFileTest, RootOutsideTheFileIsRefusedUnlessOpenedForRepair) {
  BuildTree(0, {{1}});
  index_->Flush(false);
  index_->Close();
  // The file holds one page, so 2 is the closest value beyond the end. The roots are written to
  // entry 3, which has no tree, showing that Open checks entries no one has selected yet.
  for (Int32 root : {-1, 2, 1000000}) {
    SCOPED_TRACE(root);
    Poke(EntryAt(3, index_file::ROOT_PAGE), root);
    NewManager();
    EXPECT_EQ(ErrorOf([&] { index_->Open(); }),
              std::make_pair(Int32{ecFileCorrupt},
                             "The table T is corrupt (Invalid root index page pointer (" +
                                 std::to_string(root) + "))"));
    EXPECT_FALSE(index_->IsOpen());
  }
  // With this flag the open accepts the bad root and keeps it as stored, so that verification can
  // report and repair it. The value is the last one the loop wrote.
  owner_.ignoreInterruptedWrite = true;
  Reopen();
  index_->SetCurrentIndex(3);
  EXPECT_EQ(index_->GetRootPage(), 1000000);
}

// ---------------------------------------------------------------------------
// Adding and dropping entries

TEST_F(IndexFileTest, AddIndexAppendsAZeroEntryAndFlushesToDisk) {
  index_->SetCurrentIndex(3);
  index_->IncLeafKeyCount();  // unflushed: the add writes it too
  // The table gets the definition first, as the manager's AddIndex takes only the number of an
  // index the table already has.
  TableTree::AddIndex(*table_, "C", {"N"});
  // Comparing the sync count shows that the add forces the data out to disk and does not stop at
  // writing it.
  const Int32 syncs = files_.plan.syncs;
  index_->AddIndex(4);
  EXPECT_GT(files_.plan.syncs, syncs);
  EXPECT_EQ(index_->IndexCount(), 5);
  EXPECT_EQ(index_->CurrentIndexNumber(), 4);
  EXPECT_EQ(index_->GetHeaderSize(), 160);  // 54 + 100, rounded up to 8
  EXPECT_EQ(Peek(EntryAt(3, index_file::LEAF_KEY_COUNT)), 1);
  for (std::size_t field = 0; field < 20; field += 4) EXPECT_EQ(Peek(EntryAt(4, field)), 0);
}

// Has its own table instead of the fixture's, because the limit has to be reached by the table's
// definition when the file is created.
TEST(IndexFileLimitTest, AnIndexBeyondTheHeaderAreaIsRefused) {
  FaultFileManager files;
  FakeSession session;
  FakeOwner owner(session, files);
  FakeOwner rowsOwner(session, files);
  rowsOwner.name = "R";
  TableTree tree;
  std::unique_ptr<TQLXBaseTable> definition = tree.NewTable("T");
  TableTree::AddColumn(*definition, {"N", DT_INTEGER});
  // Adds 405 indexes, I1 to I405. The hidden primary key makes 406, and 54 + 20 * 406 = 8174
  // rounds up to a header of 8176 bytes.
  for (Int32 i = 1; i < 406; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'I');
    TableTree::AddIndex(*definition, name, {"N"});
  }
  TQLXBaseTable* table = tree.Create(std::move(definition));
  owner.checksum = table->StructureChecksum();
  TestTableFile rows(rowsOwner, 64, 8);
  TQLXIndexManager index(owner, *table, rows);
  owner.manager = &index;
  index.OpenOrCreate();
  EXPECT_EQ(index.IndexCount(), 406);
  EXPECT_EQ(index.GetHeaderSize(), 8176);

  TableTree::AddIndex(*table, "I406", {"N"});
  // Numbers start at 0, so 406 is the 407th index. The refusal leaves the count as it was.
  EXPECT_EQ(ErrorOf([&] { index.AddIndex(406); }),
            std::make_pair(Int32{ecMaximumReached},
                           std::string("The maximum number of indexs in the table T has been "
                                       "reached (406)")));
  EXPECT_EQ(index.IndexCount(), 406);
  index.Close();
}

TEST_F(IndexFileTest, DropIndexTwoOfFourShiftsTheLaterEntriesDown) {
  for (Int32 i = 0; i < 4; ++i) {
    index_->SetCurrentIndex(i);
    // The key counts 1, 2, 3 and 4 mark the entries, so that after the drop each one can be told
    // by its value.
    for (Int32 k = 0; k <= i; ++k) index_->IncLeafKeyCount();  // index i counts i + 1 keys
  }
  const std::vector<Int32> pages = BuildTree(2, {{1, 2}, {3, 4}});
  index_->Flush(false);
  // Peek finds the result without a call to Flush, so the drop itself writes the shortened header
  // and the freed pages.
  ASSERT_TRUE(index_->DropIndex(2));
  EXPECT_EQ(index_->IndexCount(), 3);
  // The selection goes back to index 0, so a caller must select again before it uses another
  // index.
  EXPECT_EQ(index_->CurrentIndexNumber(), 0);
  EXPECT_EQ(index_->GetHeaderSize(), 120);
  EXPECT_EQ(Peek(EntryAt(0, index_file::LEAF_KEY_COUNT)), 1);
  EXPECT_EQ(Peek(EntryAt(1, index_file::LEAF_KEY_COUNT)), 2);
  EXPECT_EQ(Peek(EntryAt(2, index_file::LEAF_KEY_COUNT)), 4);  // the former 3
  // Every page of the dropped tree went to the free list.
  EXPECT_EQ(index_->Header().FreeListHead, pages[0]);
  // The first four bytes of a page hold the number of the next page. The leaves 2 and 3 were freed
  // first and the root 1 last, so the list runs 1, 3, 2 and ends with 0.
  EXPECT_EQ(Peek(PageAt(pages[0])), pages[2]);
  EXPECT_EQ(Peek(PageAt(pages[2])), pages[1]);
  EXPECT_EQ(Peek(PageAt(pages[1])), 0);
}

TEST_F(IndexFileTest, ACancelledDropKeepsTheIndexAndACancelledEmptyZeroesIt) {
  const std::vector<Int32> pages = BuildTree(1, {{1, 2}, {3, 4}, {5, 6}});
  index_->Flush(false);
  // The session asks to stop at the first progress report, which comes while the first leaf is
  // handled.
  session_.stopAfter = 1;
  EXPECT_FALSE(index_->DropIndex(1));
  EXPECT_EQ(index_->IndexCount(), 4);
  index_->SetCurrentIndex(1);
  // A stopped drop takes back what it had begun: root, counters and free list are as before, and
  // no changed page is left for a later flush to write.
  EXPECT_EQ(index_->GetRootPage(), pages[0]);
  EXPECT_EQ(index_->GetLeafPageCount(), 3);
  EXPECT_EQ(index_->Header().FreeListHead, 0);
  EXPECT_EQ(index_->DirtyCount(), 0);

  session_.progress.clear();
  index_->EmptyIndex(1);
  // The first leaf holds 2 of the 6 keys, and 2 * 100 / 6 gives 33. No second report follows the
  // stop.
  EXPECT_EQ(session_.progress, std::vector<Int32>{33});
  // Unlike the drop, a stopped empty still goes through: the entry is zeroed and written, whatever
  // was freed by then.
  EXPECT_EQ(index_->GetRootPage(), 0);
  EXPECT_EQ(index_->GetLeafPageCount(), 0);
  EXPECT_EQ(index_->GetLeafKeyCount(), 0);
  EXPECT_EQ(Peek(EntryAt(1, index_file::ROOT_PAGE)), 0);
  EXPECT_EQ(index_->Header().FreeListHead, pages[1]);  // only the first leaf was freed
}

TEST_F(IndexFileTest, EmptyIndexFreesEveryPageAndReportsProgressByLeafKeys) {
  const std::vector<Int32> pages = BuildTree(0, {{1, 2}, {3, 4, 5, 6}}, true);
  index_->Flush(false);
  session_.progress.clear();
  index_->EmptyIndex(0);
  // Progress counts the keys of the leaves done so far: 2 of 6 is 33, 6 of 6 is 100. The last
  // report adds no keys and stays at 100.
  EXPECT_EQ(session_.progress, (std::vector<Int32>{33, 100, 100}));
  EXPECT_EQ(index_->GetRootPage(), 0);
  EXPECT_EQ(index_->GetInternalPageCount(), 0);
  for (std::size_t field = 0; field < 20; field += 4) EXPECT_EQ(Peek(EntryAt(0, field)), 0);
  // Children before their parent; the root last, so it is reused first.
  std::vector<Int32> freed;
  // Follows the list through the first four bytes of each page in the file, starting at the
  // header's head. The assertion ends the walk if the list should run in a circle.
  for (Int32 page = index_->Header().FreeListHead; page != 0; page = Peek(PageAt(page))) {
    freed.push_back(page);
    ASSERT_LE(freed.size(), pages.size());
  }
  // Read from the head, the list shows the order of freeing backwards: leaves 3 and 4, then
  // internal page 2, then root 1.
  EXPECT_EQ(freed, (std::vector<Int32>{pages[0], pages[1], pages[3], pages[2]}));
}

TEST_F(IndexFileTest, EmptyingATreeThatLoopsEnds) {
  // The second leaf's slot in the root points back at the root, and the
  // third at the first leaf again.
  const std::vector<Int32> pages = BuildTree(0, {{1}, {2}, {3}});
  {
    // The block ends the hold on the root before the index is emptied.
    TQLXIndexPageRef root = index_->GetPage(pages[0]);
    auto cursor = CursorOn(*root);
    // The cursor starts on the first slot, so each Next leads to the slot to be changed. The slots
    // then point to pages 2, 1 and 2.
    cursor->Next();
    cursor->SetPointer(pages[0]);
    cursor->Next();
    cursor->SetPointer(pages[1]);
  }
  index_->EmptyIndex(0);
  std::vector<Int32> freed;
  for (Int32 page = index_->Header().FreeListHead; page != 0; page = Peek(PageAt(page))) {
    freed.push_back(page);
    ASSERT_LE(freed.size(), 4u);
  }
  // Nothing is freed twice; the leaves only the loop led to stay out.
  EXPECT_EQ(freed, (std::vector<Int32>{pages[0], pages[1]}));
}

// ---------------------------------------------------------------------------
// Pages and counters

TEST_F(IndexFileTest, PagesAreAppendedThenReusedLastFreedFirst) {
  index_->SetCurrentIndex(0);
  Int32 first = 0;
  {
    TQLXIndexPageRef page = index_->AllocatePage(INDEX_PAGE_LEAF);
    first = page->BlockNumber();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(page->PageType(), INDEX_PAGE_LEAF);
    EXPECT_EQ(page->KeyCount(), 0);
    index_->FreePage(*page);
  }
  // The page just freed comes back instead of a new one at the end, and stays allocated, so the
  // next three are appended as 2, 3 and 4.
  EXPECT_EQ(index_->AllocatePage(INDEX_PAGE_LEAF)->BlockNumber(), first);
  std::vector<Int32> numbers;
  for (Int32 i = 0; i < 3; ++i) numbers.push_back(index_->AllocatePage(INDEX_PAGE_LEAF)->BlockNumber());
  EXPECT_EQ(numbers, (std::vector<Int32>{2, 3, 4}));
  // Freeing 2 and then 4 leaves the list 4, 2. Two allocations use it up, and the third makes the
  // file grow to page 5.
  index_->FreePage(*index_->GetPage(2));
  index_->FreePage(*index_->GetPage(4));
  EXPECT_EQ(index_->AllocatePage(INDEX_PAGE_LEAF)->BlockNumber(), 4);
  EXPECT_EQ(index_->AllocatePage(INDEX_PAGE_LEAF)->BlockNumber(), 2);
  EXPECT_EQ(index_->AllocatePage(INDEX_PAGE_LEAF)->BlockNumber(), 5);
}

// Navigators give their page buffer back for the next one to take: the
// buffer taken again must be the one given back, and as clear as a new one
// (what is left of its last use would otherwise reach a page written out).
TEST_F(IndexFileTest, APageBufferGivenBackIsTakenAgainClearedAsANewOne) {
  index_->SetCurrentIndex(IndexNumber("Text"));
  // This first buffer is destroyed, not given back, so the buffer taken next is a new one and the
  // image kept here is that of an unused buffer.
  const std::vector<UInt8> fresh = [&] {
    std::unique_ptr<TQLXIndexPage> page = index_->NewPageBuffer();
    return std::vector<UInt8>(page->Image().begin(), page->Image().end());
  }();
  std::unique_ptr<TQLXIndexPage> used = index_->NewPageBuffer();
  // A nonzero fill makes any byte the clearing misses visible in the comparison.
  std::fill(used->Image().begin(), used->Image().end(), UInt8{0xA5});
  used->SetPageType(INDEX_PAGE_INTERNAL);
  // Kept for its address only, to be compared once ownership has moved to the manager.
  TQLXIndexPage* given = used.get();
  index_->RecyclePageBuffer(std::move(used));
  std::unique_ptr<TQLXIndexPage> again = index_->NewPageBuffer();
  EXPECT_EQ(again.get(), given);
  EXPECT_EQ(std::vector<UInt8>(again->Image().begin(), again->Image().end()), fresh);
  EXPECT_EQ(again->PageType(), INDEX_PAGE_ROOT_LEAF);
}

TEST_F(IndexFileTest, PageTypesMoveTheirOwnCounters) {
  struct Case {
    UInt8 type;
    Int32 internalPages;
    Int32 leafPages;
  };
  // A root moves neither counter, while a root leaf counts as a leaf page. Freeing takes back
  // exactly what the allocation of the same type added.
  for (const Case& c : {Case{INDEX_PAGE_ROOT, 0, 0}, Case{INDEX_PAGE_INTERNAL, 1, 0},
                        Case{INDEX_PAGE_LEAF, 0, 1}, Case{INDEX_PAGE_ROOT_LEAF, 0, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    index_->SetCurrentIndex(1);
    TQLXIndexPageRef page = index_->AllocatePage(c.type);
    EXPECT_EQ(index_->GetInternalPageCount(), c.internalPages);
    EXPECT_EQ(index_->GetLeafPageCount(), c.leafPages);
    EXPECT_TRUE(index_->HeaderDirty());
    index_->FreePage(*page);
    EXPECT_EQ(index_->GetInternalPageCount(), 0);
    EXPECT_EQ(index_->GetLeafPageCount(), 0);
  }
}

TEST_F(IndexFileTest, AFreedLeafKeepsItsBytesAndLinksToThePreviousHead) {
  const std::vector<Int32> pages = BuildTree(0, {{7}});
  { index_->FreePage(*index_->AllocatePage(INDEX_PAGE_LEAF)); }
  // Another page was freed before, so the link written into the freed leaf is page 2 and can be
  // told from the 0 that ends a list.
  const Int32 previousHead = index_->Header().FreeListHead;
  {
    TQLXIndexPageRef leaf = index_->GetPage(pages[0]);
    index_->FreePage(*leaf);
  }
  EXPECT_EQ(index_->GetLeafPageCount(), 0);
  EXPECT_EQ(index_->GetLeafKeyCount(), 1);  // keys are the tree's business
  index_->Flush(false);
  const std::vector<UInt8> bytes = files_.Contents(FILE_NAME);
  const auto at = static_cast<std::size_t>(PageAt(pages[0]));
  // Only the link at the start of the page is rewritten by freeing. Type, key count and the key 7
  // are still there.
  EXPECT_EQ(LoadInt32LE(bytes, at), previousHead);
  EXPECT_EQ(bytes[at + index_page::TYPE], INDEX_PAGE_ROOT_LEAF);
  EXPECT_EQ(bytes[at + 9], 1);   // key count
  EXPECT_EQ(bytes[at + 11], 1);  // the key's presence byte
  EXPECT_EQ(LoadInt32LE(bytes, at + 12), 7);
}

TEST_F(IndexFileTest, AveragesAndReadSizeEstimates) {
  const Int64 page = table_->IndexPageSize();
  struct Case {
    Int32 leafPages;
    Int32 leafKeys;
    Int32 rows;
    Int32 average;
    Int64 pages;
  };
  // The average is keys divided by pages, rounded down, and 0 when there are no pages or the key
  // count is negative: 91 / 3 gives 30. The estimate is the rows divided by the average, rounded
  // up, and at least one page: 100 / 30 gives 4, and an average of 0 or no rows gives 1.
  for (const Case& c : {Case{1, 30, 100, 30, 4}, Case{1, 200, 100, 200, 1}, Case{3, 91, 30, 30, 1},
                        Case{0, 0, 100, 0, 1}, Case{0, 5, 100, 0, 1}, Case{2, -8, 100, 0, 1},
                        Case{1, 30, 0, 30, 1}}) {
    SCOPED_TRACE(std::to_string(c.leafPages) + "/" + std::to_string(c.leafKeys));
    NewManager();
    index_->Open();
    index_->SetCurrentIndex(0);
    for (Int32 i = 0; i < c.leafPages; ++i) index_->AllocatePage(INDEX_PAGE_LEAF);
    for (Int32 i = 0; i < std::abs(c.leafKeys); ++i) {
      // Counting down from 0 brings the counter to -8, as a damaged header might hold.
      c.leafKeys > 0 ? index_->IncLeafKeyCount() : index_->DecLeafKeyCount();
    }
    EXPECT_EQ(index_->GetAverageLeafKeys(), c.average);
    EXPECT_EQ(index_->EstimateReadSize(c.rows), c.pages * page);
    // Drops the pages and counts of this case, so that the next manager starts from the unchanged
    // file.
    index_->DiscardChanges();
  }
  index_->SetCurrentIndex(0);
  EXPECT_EQ(index_->GetAverageInternalKeys(), 0);
  index_->IncInternalPageCount();
  index_->IncInternalPageCount();
  // 9 keys on 2 pages give 4, rounded down as for the leaves.
  index_->SetInternalKeyCount(9);
  EXPECT_EQ(index_->GetAverageInternalKeys(), 4);
}

TEST_F(IndexFileTest, CheckedGetsRefuseTheEndOfTheFile) {
  index_->AllocatePage(INDEX_PAGE_LEAF);
  bool restart = false;
  // With one page in the file only number 1 is valid: 0 is no page, 2 lies just beyond the end. A
  // refused get must not make the file grow, hence the block count below.
  for (Int32 number : {0, 2, -3}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(ErrorOf([&] { index_->GetPageChecked(number, restart); }).first, ecFileCorrupt);
  }
  EXPECT_EQ(index_->GetBlockCount(), 1);
}

// ---------------------------------------------------------------------------
// Verification

TEST_F(IndexFileTest, ASoundFileVerifiesCleanAndRootZeroIndexesAreSkipped) {
  BuildTree(0, {{1, 2, 3}, {4, 5}, {6}}, true);
  BuildTree(1, {{9}});
  index_->SetCurrentIndex(2);
  index_->IncLeafKeyCount();  // root 0: its counters are not compared
  // Puts a page on the free list, so that a sound list is walked too. The counters of index 2 are
  // back where they were.
  index_->FreePage(*index_->AllocatePage(INDEX_PAGE_LEAF));
  bool errors = true;
  EXPECT_TRUE(Verify(false, errors).empty());
  EXPECT_FALSE(errors);
  EXPECT_EQ(session_.progressStarts, 4);  // one per index
  EXPECT_EQ(session_.progressStops, 4);
  // The last status is that of index 3, the hidden primary key, so an index without a tree still
  // gets its status and its progress start and stop.
  EXPECT_EQ(session_.statuses.back(),
            "0 table T - Verifying index " + table_->Indexes().GetItem(3)->Name() +
                " (structure-only)");
}

TEST_F(IndexFileTest, AnInvalidRootIsReportedAndRepairedToZero) {
  BuildTree(1, {{1}});
  index_->Flush(false);
  index_->Close();
  // The tree took page 1 only, so 77 lies outside the file, and the flag below is needed to open
  // it at all.
  Poke(EntryAt(1, index_file::ROOT_PAGE), 77);
  owner_.ignoreInterruptedWrite = true;
  Reopen();
  // The run without repair leaves the root as it is, so the second run finds the same damage and
  // reports it as fixed.
  for (bool repair : {false, true}) {
    bool errors = false;
    const std::vector<std::string> messages = Verify(repair, errors);
    EXPECT_TRUE(errors);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], IndexFinding("B", "Invalid root index page pointer (77)", repair));
    // Emptied by the repair, the index lacks its rows' entries until rebuilt.
    EXPECT_TRUE(table_->Indexes().GetItem(1)->NeedsRepair());
  }
  index_->SetCurrentIndex(1);
  EXPECT_EQ(index_->GetRootPage(), 0);
  bool errors = true;
  // The old root leaf, page 1, belongs to no tree any more, which by itself is no finding.
  EXPECT_TRUE(Verify(false, errors).empty());
}

TEST_F(IndexFileTest, WrongCountersAreReportedWithTheStoredValueAndRepaired) {
  BuildTree(0, {{1, 2}, {3}}, true);
  // The tree really has 1 internal page with 2 keys and 2 leaves with 3 keys. Three counters are
  // made wrong and the leaf page count is left right, so three findings are due.
  index_->IncInternalPageCount();
  index_->SetInternalKeyCount(5);
  index_->IncLeafKeyCount();
  const std::vector<std::string> expected = {
      IndexFinding("A", "Invalid internal index page count (2)", false),
      IndexFinding("A", "Invalid internal index page key count (5)", false),
      IndexFinding("A", "Invalid external index page key count (4)", false)};
  bool errors = false;
  EXPECT_EQ(Verify(false, errors), expected);
  Verify(true, errors);
  // Counters can be set right from the tree itself. No entry is missing, so the index need not be
  // rebuilt.
  EXPECT_FALSE(table_->Indexes().GetItem(0)->NeedsRepair());
  index_->SetCurrentIndex(0);
  EXPECT_EQ(index_->GetInternalPageCount(), 1);
  EXPECT_EQ(index_->GetInternalKeyCount(), 2);
  EXPECT_EQ(index_->GetLeafPageCount(), 2);
  EXPECT_EQ(index_->GetLeafKeyCount(), 3);
  EXPECT_TRUE(Verify(false, errors).empty());
}

TEST_F(IndexFileTest, AFreePageReachedFromATreeIsRecursive) {
  const std::vector<Int32> a = BuildTree(0, {{1}, {2}});
  // Index B's root leaf is also on the free list.
  const std::vector<Int32> b = BuildTree(1, {{5}});
  { index_->FreePage(*index_->GetPage(b[0])); }
  index_->SetCurrentIndex(1);
  index_->SetRootPage(b[0]);
  // Index Text's root points at index A's second leaf.
  index_->SetCurrentIndex(2);
  // Index A is verified before Text, so A's second leaf has been reached by the time Text leads to
  // it. The finding goes to the later index, and A stays without one.
  index_->SetRootPage(a[2]);
  bool errors = false;
  const std::vector<std::string> messages = Verify(false, errors);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                IndexFinding("B", "Invalid recursive root index page pointer (" + std::to_string(b[0]) + ")", false),
                IndexFinding("Text", "Invalid recursive root index page pointer (" + std::to_string(a[2]) + ")", false)}));
  EXPECT_FALSE(table_->Indexes().GetItem(0)->NeedsRepair());
  EXPECT_TRUE(table_->Indexes().GetItem(1)->NeedsRepair());
  EXPECT_TRUE(table_->Indexes().GetItem(2)->NeedsRepair());

  // A child pointer to a free page.
  NewManager();
  index_->Open();
  const std::vector<Int32> c = BuildTree(0, {{1}, {2}});
  { index_->FreePage(*index_->GetPage(c[2])); }
  index_->SetCurrentIndex(0);
  index_->SetRootPage(c[0]);
  const std::vector<std::string> again = Verify(false, errors);
  // Only the first finding is compared, since others may follow: index B still has page b[0] as
  // its root, and A's new root took that same page from the free list.
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], IndexFinding("A", "Invalid recursive index page " + std::to_string(c[0]) +
                                            " key page pointer (" + std::to_string(c[2]) + ")",
                                   false));
}

TEST_F(IndexFileTest, AFreeListThatLoopsIsCutAndEveryIndexNeedsRepair) {
  index_->SetCurrentIndex(0);
  std::vector<Int32> numbers;
  for (Int32 i = 0; i < 3; ++i) numbers.push_back(index_->AllocatePage(INDEX_PAGE_LEAF)->BlockNumber());
  // Freed in the order 1, 2, 3, the list starts at 3 and ends at 1, so the changed link of page 1
  // closes the circle. The finding names page 3, the one reached a second time.
  for (Int32 n : numbers) index_->FreePage(*index_->GetPage(n));
  index_->GetPage(numbers[0])->SetNextBlock(numbers[2]);  // 3 -> 2 -> 1 -> 3
  bool errors = false;
  EXPECT_EQ(Verify(false, errors),
            std::vector<std::string>{FileFinding("Recursive next index page pointer (3)", false)});
  EXPECT_FALSE(table_->Indexes().GetItem(0)->NeedsRepair());
  EXPECT_EQ(Verify(true, errors),
            std::vector<std::string>{FileFinding("Recursive next index page pointer (3)", true)});
  // The repair marks all four indexes, as the damage cannot be put down to one of them. The run
  // without repair marked none.
  for (Int32 i = 0; i < 4; ++i) EXPECT_TRUE(table_->Indexes().GetItem(i)->NeedsRepair());
  // The cut is made at the link that led back, so the list 3, 2, 1 keeps all its pages.
  EXPECT_EQ(index_->GetPage(numbers[0])->NextBlock(), 0);

  // The list now runs 3, 2 and then to -4. A link that is no page number gets a message of its
  // own, different from that for a loop.
  index_->GetPage(numbers[1])->SetNextBlock(-4);
  EXPECT_EQ(Verify(false, errors),
            std::vector<std::string>{FileFinding("Invalid next free index page pointer (-4)", false)});
}

TEST_F(IndexFileTest, DamagedPagesAreReportedWithTheirIndex) {
  const Int32 row = ROW_BLOCKS;
  struct Case {
    const char* name;
    // Damages the tree whose page numbers it is given and returns the message expected for it. The
    // pages are p[0] the root, p[1] the leaf {1, 2} and p[2] the leaf {3}.
    std::function<std::string(const std::vector<Int32>&)> damage;
    bool indexFinding;
  };
  const std::vector<Case> cases = {
      {"next link",
       [&](const std::vector<Int32>& p) {
         index_->GetPage(p[1])->SetNextBlock(99);
         return "Invalid next index page " + std::to_string(p[1]) + " pointer (99)";
       },
       false},
      {"prior link",
       [&](const std::vector<Int32>& p) {
         index_->GetPage(p[2])->SetPriorPage(-1);
         return "Invalid prior index page " + std::to_string(p[2]) + " pointer (-1)";
       },
       false},
      {"no keys",
       [&](const std::vector<Int32>& p) {
         TQLXIndexPageRef leaf = index_->GetPage(p[2]);
         auto cursor = CursorOn(*leaf);
         leaf->DeleteEntry(*cursor);
         return "Invalid index page " + std::to_string(p[2]) + " key count (0)";
       },
       true},
      {"separator",
       [&](const std::vector<Int32>& p) {
         TQLXIndexPageRef root = index_->GetPage(p[0]);
         auto cursor = CursorOn(*root);
         // The second slot leads to the leaf {3}. With the separator raised to 4 the leaf's key is
         // below it, and the message names the leaf and its key, not the root.
         cursor->Next();
         (*cursor)[0].SetAsInteger(4);
         return "Invalid index page " + std::to_string(p[2]) + " key value (3)";
       },
       true},
      {"row pointer",
       [&](const std::vector<Int32>& p) {
         TQLXIndexPageRef leaf = index_->GetPage(p[1]);
         auto cursor = CursorOn(*leaf);
         cursor->Next();
         // Row 41 is one past the last row of the rows file.
         cursor->SetPointer(row + 1);
         return "Invalid index page " + std::to_string(p[1]) + " key row pointer (" +
                std::to_string(row + 1) + ")";
       },
       true},
      {"page pointer",
       [&](const std::vector<Int32>& p) {
         TQLXIndexPageRef root = index_->GetPage(p[0]);
         auto cursor = CursorOn(*root);
         cursor->SetPointer(500);
         return "Invalid index page " + std::to_string(p[0]) + " key page pointer (500)";
       },
       true},
      {"malformed page",
       [&](const std::vector<Int32>& p) {
         index_->Flush(false);
         // Poke writes four bytes, FF 7F 00 00. The first two are the count, the others fall on
         // the presence byte and the low byte of the first key.
         Poke(PageAt(p[2]) + 9, 0x7FFF);  // key count 32767
         // The old manager still holds the page as it was, so a new one has to read the damaged
         // bytes from the file.
         NewManager();
         index_->Open();
         return "Invalid index page " + std::to_string(p[2]) + " key count (32767)";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old file is closed by NewManager before it is deleted, and the new file starts again at
    // page 1, so each case sees its own damage only.
    NewManager();
    files_.DeleteFile(FILE_NAME);
    index_->OpenOrCreate();
    const std::vector<Int32> pages = BuildTree(0, {{1, 2}, {3}});
    const std::string message = c.damage(pages);
    bool errors = false;
    const std::vector<std::string> messages = Verify(false, errors);
    EXPECT_TRUE(errors);
    // One damage must give one message. With the page pointer broken, the leaf {1, 2} is out of
    // reach and the header's counts no longer match, yet no counter findings are added.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.indexFinding ? IndexFinding("A", message, false)
                                          : FileFinding(message, false));
    // The index is marked for repair even where the message names only the file, as for the leaf
    // links.
    EXPECT_TRUE(table_->Indexes().GetItem(0)->NeedsRepair());
  }
}

TEST_F(IndexFileTest, VerificationProgressSurvivesZeroCountersAndCanBeStopped) {
  BuildTree(0, {{1}, {2}, {3}, {4}});
  bool errors = false;
  Verify(false, errors);
  // Progress is the share of leaf pages visited, measured against the leaf page count in the
  // header: 1 of 4 is 25.
  EXPECT_EQ(session_.progress, (std::vector<Int32>{25, 50, 75, 100}));

  // Damaged counters: no pages in the header, a total of 0.
  index_->SetCurrentIndex(0);
  // Allocated as a root the page moves no counter, but freed as a leaf it takes one off. Four
  // rounds bring the count from 4 to 0 while the four leaves stay in the tree.
  for (Int32 i = 0; i < 4; ++i) {
    TQLXIndexPageRef scratch = index_->AllocatePage(INDEX_PAGE_ROOT);
    scratch->SetPageType(INDEX_PAGE_LEAF);
    index_->FreePage(*scratch);
  }
  ASSERT_EQ(index_->GetLeafPageCount(), 0);
  session_.progress.clear();
  Verify(false, errors);
  // With a total of 0 there is nothing to divide by, and each leaf reports 100.
  EXPECT_EQ(session_.progress, (std::vector<Int32>{100, 100, 100, 100}));

  session_.progress.clear();
  session_.stopAfter = 2;
  index_->Flush(false);
  // Called directly, because the helper expects a run to finish. A stopped run returns false but
  // still ends the progress it started.
  EXPECT_FALSE(index_->Verify(false, errors));
  EXPECT_EQ(session_.progress.size(), 2u);
  EXPECT_EQ(session_.progressStarts, session_.progressStops);
}

// ---------------------------------------------------------------------------
// Collator versions

TEST_F(IndexFileTest, ATreeOrderedByAnotherCollatorVersionMustBeRebuilt) {
  const Int32 text = IndexNumber("Text");
  const Int32 plain = IndexNumber("A");
  const std::string running = CollationVersion(ENGLISH);
  // An empty running version would make the comparisons below meaningless.
  ASSERT_FALSE(running.empty());
  EXPECT_EQ(index_->RunningCollationVersion(text), running);
  EXPECT_EQ(index_->RunningCollationVersion(plain), "");

  // A root leaf of one key, from the manager of the moment (layouts live as
  // long as their manager).
  auto startTree = [&] {
    index_->SetCurrentIndex(text);
    auto key = TQLXContainedIndexKeyValues::Create(index_->CurrentKeyLayout());
    auto cursor = TQLXIndexKey::Create(index_->CurrentKeyLayout());
    TQLXIndexPageRef root = index_->AllocatePage(INDEX_PAGE_ROOT_LEAF);
    (*key)[0].SetAsString("abc");
    key->SetRowId(1);
    cursor->SetPage(root.Get());
    root->InsertEntry(*key, 1, *cursor);
    index_->SetRootPage(root->BlockNumber());
  };
  startTree();
  BuildTree(plain, {{1}});
  index_->Flush(false);
  // The flush that writes the new tree also records the collator version it was ordered by.
  EXPECT_EQ(index_->RecordedCollationVersion(text), running);

  // The side file as an older library would have left it.
  const Int32 id = table_->Indexes().GetItem(text)->ID();
  EXPECT_NE(id, table_->Indexes().GetItem(plain)->ID());
  {
    auto side = files_.CreateFileStream(index_->CollationFileName(), false, false, false);
    // A heading line, then one line for each index with its ID and version. The line goes by ID
    // and not by position, which is why the IDs of the two indexes must differ.
    const std::string content = "QLXIdx collation 1\n" + std::to_string(id) + " 0.0.0.1\n";
    side->Write(content.data(), static_cast<Int32>(content.size()));
  }
  Reopen();
  EXPECT_EQ(index_->RecordedCollationVersion(text), "0.0.0.1");
  const auto [code, message] = ErrorOf([&] { index_->SelectIndexForSearch(text); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(message.find("The index Text was ordered by collator version 0.0.0.1 and must be "
                         "rebuilt for version " + running),
            std::string::npos);
  // Code 0 stands for no error. An index without character keys has no collator version to compare
  // and can be searched as before.
  EXPECT_EQ(ErrorOf([&] { index_->SelectIndexForSearch(plain); }).first, 0);

  // Rebuilt: emptied, then filled again under the running collator.
  index_->EmptyIndex(text);
  // Emptying the index clears the outdated version along with the tree, so the search is allowed
  // before the new tree is started.
  EXPECT_EQ(ErrorOf([&] { index_->SelectIndexForSearch(text); }).first, 0);
  startTree();
  index_->Flush(false);
  Reopen();
  EXPECT_EQ(index_->RecordedCollationVersion(text), running);
  EXPECT_EQ(ErrorOf([&] { index_->SelectIndexForSearch(text); }).first, 0);
}

TEST_F(IndexFileTest, OnlyAnotherWritersFlushSendsAHeaderReadToTheSideFile) {
  const Int32 text = IndexNumber("Text");
  const std::string running = CollationVersion(ENGLISH);
  index_->SetCurrentIndex(text);
  {
    TQLXIndexPageRef root = index_->AllocatePage(INDEX_PAGE_ROOT_LEAF);
    index_->SetRootPage(root->BlockNumber());
  }
  index_->Flush(false);
  // A side file changed behind the header's back: only a read of the side
  // file would see it.
  const Int32 id = table_->Indexes().GetItem(text)->ID();
  const std::string content = "QLXIdx collation 1\n" + std::to_string(id) + " 0.0.0.1\n";
  files_.CreateFileStream(index_->CollationFileName(), false, false, false)
      ->Write(content.data(), static_cast<Int32>(content.size()));
  // ReadHeader keeps the version in memory although the counter has moved, because the change was
  // its own. The second round shows that this still holds after one such read.
  for (Int32 i = 0; i < 2; ++i) {
    index_->MarkHeaderDirty();
    index_->Flush(false);  // its own writes move the change counter
    index_->ReadHeader(false);
    EXPECT_EQ(index_->RecordedCollationVersion(text), running);
  }
  {
    // A second manager on the same file stands for another writer. Its flush moves the counter in
    // a way the first manager did not cause, so the next header read goes to the side file too.
    TQLXIndexManager other(owner_, *table_, *rows_);
    other.Open();
    other.MarkHeaderDirty();
    other.Flush(false);
    other.Close();
  }
  index_->ReadHeader(false);
  EXPECT_EQ(index_->RecordedCollationVersion(text), "0.0.0.1");
}

TEST_F(IndexFileTest, ATreeWhoseOrderIsNotOnRecordIsNotSearched) {
  const Int32 text = IndexNumber("Text");
  index_->SetCurrentIndex(text);
  {
    TQLXIndexPageRef root = index_->AllocatePage(INDEX_PAGE_ROOT_LEAF);
    index_->SetRootPage(root->BlockNumber());
  }
  index_->Flush(false);
  ASSERT_TRUE(files_.FileExists(index_->CollationFileName()));

  // Renamed with its table, the record goes along.
  index_->Close();
  NewManager();
  // Renaming is done by a manager that is not open, and takes the old path from the owner's name.
  // The owner is therefore renamed after the first call, so that the second one finds the files
  // under "U".
  index_->Rename("U");
  EXPECT_FALSE(files_.FileExists("db/T.QLXIdx.collation"));
  EXPECT_TRUE(files_.FileExists("db/U.QLXIdx.collation"));
  owner_.name = "U";  // and back, for the fixture's table name
  index_->Rename("T");
  owner_.name = "T";
  Reopen();
  EXPECT_EQ(ErrorOf([&] { index_->SelectIndexForSearch(text); }).first, 0);

  // Lost, it is not taken as current.
  index_->Close();
  // Only the record is deleted, while the index file is closed. The tree itself is whole, but its
  // order can no longer be confirmed, so the search is refused with ecMetadata.
  files_.DeleteFile("db/T.QLXIdx.collation");
  Reopen();
  const auto [code, message] = ErrorOf([&] { index_->SelectIndexForSearch(text); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(message.find("The index Text has no record of the collator version"),
            std::string::npos);
  // Deleting the index file takes the record with it.
  index_->Flush(false);
  // Emptying and starting a new tree puts a version on record again, so there is a side file for
  // Delete to remove.
  index_->EmptyIndex(text);
  index_->SetCurrentIndex(text);
  {
    TQLXIndexPageRef root = index_->AllocatePage(INDEX_PAGE_ROOT_LEAF);
    index_->SetRootPage(root->BlockNumber());
  }
  index_->Flush(false);
  index_->Close();
  ASSERT_TRUE(files_.FileExists("db/T.QLXIdx.collation"));
  index_->Delete();
  EXPECT_FALSE(files_.FileExists("db/T.QLXIdx.collation"));
}

TEST_F(IndexFileTest, AnUnreadableCollationFileRecordsNothing) {
  index_->Flush(false);
  // In the first text the heading is wrong, so the well-formed line after it does not count
  // either. In the second the heading is right and the lines are bad one by one: an ID that is no
  // number, a version with other characters, and lines lacking a part.
  for (const std::string& content :
       {std::string("garbage\n5 1.2\n"), std::string("QLXIdx collation 1\nx 1.2\n5 a;b\n-\n5\n")}) {
    {
      auto side = files_.CreateFileStream(index_->CollationFileName(), false, false, false);
      side->Write(content.data(), static_cast<Int32>(content.size()));
    }
    // The open must succeed all the same: a damaged record counts as no record, not as a damaged
    // index file.
    Reopen();
    for (Int32 i = 0; i < index_->IndexCount(); ++i) {
      EXPECT_EQ(index_->RecordedCollationVersion(i), "");
    }
  }
}

// ---------------------------------------------------------------------------
// The navigator over the real file

TEST_F(IndexFileTest, NavigatorTreesInTheFileVerifyCleanAndSurviveAReopen) {
  TQLXIndexFileTree tree(*index_);
  const Int32 plain = IndexNumber("A");
  const Int32 text = IndexNumber("Text");
  // The fixed seed gives the same keys in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::multimap<Int32, Int32> numbers;
  std::multiset<std::string> words;
  {
    // The two navigators work in turn on trees of the same manager, which makes it change between
    // the indexes all the time. Both are gone before the flush and the verification.
    TQLXIndexNavigator byNumber(tree, plain);
    TQLXIndexNavigator byWord(tree, text);
    for (Int32 i = 0; i < 3000; ++i) {
      const Int32 row = 1 + static_cast<Int32>(random() % ROW_BLOCKS);
      const Int32 number = static_cast<Int32>(random() % 500);
      // A reference to the navigator's own search key, which is filled in place and then used for
      // both the lookup and the insert.
      TQLXKeyValues& key = byNumber.SearchKey();
      key[0].SetAsInteger(number);
      key.SetRowId(row);
      // The skip comes before both containers are filled, so the two indexes and their expected
      // contents grow together.
      if (byNumber.HasEntry(key, row)) continue;  // one entry per (key, row)
      byNumber.InsertKey(key, row);
      numbers.emplace(number, row);
      // Only 97 different words are possible, so the character index gets long runs of equal
      // words.
      const std::string word = "w" + std::to_string(number % 97);
      byWord.SearchKey()[0].SetAsString(word);
      byWord.SearchKey().SetRowId(row * 1000 + i);
      byWord.InsertKey(byWord.SearchKey(), row);
      words.insert(word);
    }
  }
  index_->Flush(false);
  bool errors = true;
  EXPECT_TRUE(index_->Verify(false, errors));
  EXPECT_FALSE(errors) << (session_.messages.empty() ? "" : session_.messages.front());

  Reopen();
  // The first tree object refers to the manager that Reopen replaced, so a new one is made over
  // the current manager.
  TQLXIndexFileTree reopened(*index_);
  TQLXIndexNavigator byNumber(reopened, plain);
  EXPECT_EQ(byNumber.GetRowCount(), static_cast<Int32>(numbers.size()));
  bool restart = false;
  std::vector<Int32> scanned;
  // First returns false on an empty index, and Next past the last entry sets IsEOF, so each entry
  // is read once.
  for (bool more = byNumber.First(restart); more && !byNumber.IsEOF(); byNumber.Next(restart)) {
    scanned.push_back(byNumber.CurrentKey()[0].GetAsInteger());
  }
  std::vector<Int32> expected;
  // The multimap is sorted by number and keeps duplicates, so the scan must match in order and in
  // the number of equal keys.
  for (const auto& entry : numbers) expected.push_back(entry.first);
  EXPECT_EQ(scanned, expected);
  TQLXIndexNavigator byWord(reopened, text);
  EXPECT_EQ(byWord.GetRowCount(), static_cast<Int32>(words.size()));
}

}  // namespace
}  // namespace qlx
