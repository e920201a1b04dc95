// BACKUP and RESTORE DATABASE end to end on disk: the stored format byte by
// byte, the refusals that come before any file is touched, the rights, and
// that a failed or stopped run costs neither the earlier backup nor the
// tables' previous files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "backup_fixture.h"
#include "qlxbackupfile.h"
#include "qlxcatalog.h"
#include "qlxfilesys.h"
#include "qlxlocalstore.h"
#include "qlxlogmgr.h"
#include "qlxosfilemgr.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxversion.h"
#include "table_test_support.h"

namespace qlx::backup_test {
namespace {

namespace fs = std::filesystem;

// Reads the stored form by hand, as the format describes it.
struct Reader {
  // Held by reference, so the bytes must outlive the reader. The test below reads one file through
  // a single reader, and "at" carries the position from each call to the next.
  const Bytes& bytes;
  std::size_t at = 0;
  // Bytes per stored character: 1 for the Ansi run, 2 for the Unicode one. It affects Str alone;
  // numbers and chunk lengths keep their size.
  Int32 width = 1;

  // Assembles a little-endian number and moves past it: the bytes 00 00 01 00 give 65536.
  std::uint64_t Unsigned(int count) {
    EXPECT_LE(at + count, bytes.size());
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value |= std::uint64_t(bytes[at + i]) << (8 * i);
    at += count;
    return value;
  }
  // The cast turns a length with its top bit set into a negative number, which Chunks takes as an
  // end, as it does 0.
  Int32 I32() { return static_cast<Int32>(Unsigned(4)); }
  Int64 I64() { return static_cast<Int64>(Unsigned(8)); }
  // The stored count is in characters, not bytes: "daily" takes 4 + 5 bytes with width 1 and 4 +
  // 10 with width 2. In the wide form the low byte is kept and the high byte must be 0, which
  // holds for the plain text these tests store.
  std::string Str() {
    const Int32 count = I32();
    std::string text;
    for (Int32 i = 0; i < count; ++i) {
      text += static_cast<char>(bytes[at]);
      if (width == 2) {
        EXPECT_EQ(bytes[at + 1], 0);
      }
      at += width;
    }
    return text;
  }
  // A chunk stream: its chunk lengths (the final 0 included) and its data.
  std::vector<Int32> Chunks(Bytes* data = nullptr) {
    // Stops just behind the end marker, so that calls in a row walk through a table's files one
    // after another. A file of 150,000 bytes stored uncompressed gives the lengths 65536, 65536,
    // 18928, 0. The data is taken as stored, so it equals the file's bytes only in a backup made
    // with COMPRESSION 0.
    std::vector<Int32> lengths;
    while (true) {
      const Int32 n = I32();
      lengths.push_back(n);
      if (n <= 0) break;
      if (data) data->insert(data->end(), bytes.begin() + at, bytes.begin() + at + n);
      at += n;
    }
    return lengths;
  }
};

// Gives each test its own configuration folder, an open database D in the character set of the
// test parameter, and the local store S. The tests change data through SQL, close the tables and
// compare whole files byte for byte, so anything a run leaves behind or alters shows up. The
// derived fixtures below add their starting data in SetUp and are instantiated separately, for
// Ansi alone.
class BackupTest : public ::testing::TestWithParam<Int32> {
 protected:
  BackupTest() : db(folder.Path(), GetParam()) { db.AddStore("S", "Backups"); }

  std::string StoreFile(const std::string& name) const {
    return folder.Path() + "/Backups/" + name;
  }
  // Two tables: A with a CLOB column and a rows file over 128 KB, and P
  // published (its updates file holds the inserts' change records).
  void MakeTables() {
    db.Run("CREATE TABLE \"A\" (\"N\" INTEGER, \"S\" VARCHAR(100), \"C\" CLOB)");
    // P is published from its creation, so its files carry the published
    // structure and an updates file.
    TQLXBaseTable& p = db.Db().BeginCreateTable("P");
    // The structure is complete before the checksum is taken, and the checksum is taken before the
    // commit. A backup's header carries a checksum of each table's structure, so a later change
    // here would leave it describing another table.
    p.AddRowIDColumn();
    table_test::TableTree::AddColumn(p, {"N", DT_INTEGER});
    p.EnsurePrimaryKey();
    p.SetPublished(true);
    p.UpdateStructureChecksum();
    db.Db().CommitCreateTable(p);
    db.Db().StartTransaction(nullptr, -1);
    // The test of the stored format needs A's rows file to exceed two chunks, 131,072 bytes; with
    // 3,000 rows, 44 bytes a row are enough. Fewer or shorter rows would fail its first assertion.
    for (int i = 0; i < 3000; ++i)
      db.Run("INSERT INTO \"A\" VALUES (" + std::to_string(i) + ", 'a row of table A, " +
             std::to_string(i) + "', 'text " + std::to_string(i) + "')");
    for (int i = 0; i < 5; ++i) db.Run("INSERT INTO \"P\" VALUES (" + std::to_string(i) + ")");
    db.Db().Commit(false, false);
  }
  TQLXBaseTable& Table(const std::string& name) {
    return *db.Db().Catalog().FindBaseTable(*db.Db().Catalog().DefaultSchema(), name, true, true,
                                            nullptr);
  }
  // The order is that of the sections in a backup, and callers pick files by position: 0 is the
  // rows file, 1 the index, 2 the BLOB file of A but the updates file of P, which has no BLOB
  // column.
  std::vector<std::string> Files(const std::string& table, bool blob, bool published) {
    std::vector<std::string> files = {db.TableFile(table, ".QLXTbl"), db.TableFile(table, ".QLXIdx")};
    if (blob) files.push_back(db.TableFile(table, ".QLXBlb"));
    if (published) files.push_back(db.TableFile(table, ".QLXPbl"));
    return files;
  }
  std::vector<Bytes> Contents(const std::vector<std::string>& files) {
    std::vector<Bytes> contents;
    for (const std::string& file : files) contents.push_back(ReadBytes(file));
    return contents;
  }
  // The database closed around work, so that its files are at rest.
  template <typename Work>
  void WithTablesClosed(Work work) {
    // Only the table managers are closed; D itself stays open. Nothing has to be reopened by hand
    // afterwards, as the next SQL statement that needs a table opens it again.
    db.Db().TableManagers().CloseAll();
    work();
  }

  // Declared before db because members are built in this order and destroyed in reverse: the
  // folder exists before the database is made in it and outlasts the database's closing.
  testing::TempFolder folder;
  BackupDatabase db;
};

INSTANTIATE_TEST_SUITE_P(CharacterSets, BackupTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Ansi" : "Unicode"; });

// Backs up A and P with known settings, walks through the whole file by hand, compares the store's
// listing with what was read, and then restores over changed tables. The reads from the header on
// must stay in stored order, since each starts where the last one ended.
TEST_P(BackupTest, StoredFormatIsExactAndRestoresByteIdenticalFiles) {
  MakeTables();
  const auto aFiles = Files("A", true, false);
  const auto pFiles = Files("P", false, true);
  std::vector<Bytes> aBefore, pBefore;
  WithTablesClosed([&] {
    aBefore = Contents(aFiles);
    pBefore = Contents(pFiles);
  });
  // Two full chunks and a remainder are needed for the chunk checks below to mean anything.
  ASSERT_GT(aBefore[0].size(), 131072u);
  // An empty updates file would also be stored as a lone end marker, and the exclusion could not
  // be told from it.
  ASSERT_GT(pBefore[2].size(), 0u);
  // Level 0 keeps the chunks comparable with the files as they are on disk.
  db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\" DESCRIPTION 'daily' COMPRESSION 0 "
         "INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES");
  const Bytes file = ReadBytes(StoreFile("b.QLXBkp"));
  EXPECT_FALSE(Exists(StoreFile("b.QLXBkp.Tmp")));

  Reader r{file, 0, GetParam() == 1 ? 2 : 1};
  // The length does not count its own four bytes, hence the 4 added where the end of the header is
  // checked.
  const Int32 headerLength = r.I32();
  const TQLXBytes& digest = db.Session().SignatureDigest().Digest();
  // The signature takes the 16 bytes right behind the length, at offsets 4 to 19.
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), file.begin() + 4));
  r.at += 16;
  EXPECT_EQ(r.Str(), "daily");
  EXPECT_EQ(r.Str(), "D");
  EXPECT_EQ(r.Str(), "D");
  r.I64();  // CreatedOn
  EXPECT_EQ(r.Str(), "Administrator");
  EXPECT_EQ(r.I32(), 0);            // CompressionLevel
  EXPECT_EQ(r.Unsigned(1), 1u);     // IncludesCatalog
  const Int32 catalogLength = r.I32();
  const std::size_t catalogStart = r.at;
  EXPECT_EQ(r.I64(), ENGINE_METADATA_VERSION);
  // Of the catalog only the leading version is checked; the stored length leads past the rest. A
  // wrong length would make every later read fail.
  r.at = catalogStart + catalogLength;
  EXPECT_EQ(r.I32(), 2);  // NumTables, in ID order
  struct Entry {
    std::string name;
    UInt32 checksum;
    Int64 offset, size;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < 2; ++i) {
    Entry e;
    e.name = r.Str();
    e.checksum = static_cast<UInt32>(r.Unsigned(4));
    e.offset = r.I64();
    e.size = r.I64();
    entries.push_back(e);
  }
  // The header must end exactly behind its last table entry, with no bytes unaccounted for.
  EXPECT_EQ(static_cast<Int64>(r.at), 4 + static_cast<Int64>(headerLength));
  EXPECT_EQ(entries[0].name, "A");
  EXPECT_EQ(entries[1].name, "P");
  EXPECT_EQ(entries[0].checksum, Table("A").StructureChecksum());
  // The size is the sum of the files as they are on disk; the chunk lengths stored between the
  // data are not part of it.
  EXPECT_EQ(entries[0].size, static_cast<Int64>(aBefore[0].size() + aBefore[1].size() +
                                                aBefore[2].size()));
  // Excluded updates do not count.
  EXPECT_EQ(entries[1].size, static_cast<Int64>(pBefore[0].size() + pBefore[1].size()));

  // A: rows, index, BLOB; the rows file in chunks of 65,536, 65,536, ...
  EXPECT_EQ(entries[0].offset, static_cast<Int64>(r.at));
  for (std::size_t i = 0; i < 3; ++i) {
    Bytes data;
    const std::vector<Int32> chunks = r.Chunks(&data);
    EXPECT_EQ(data, aBefore[i]) << aFiles[i];
    // The last two entries are left out: the final 0 and the chunk before it, which may be short.
    // For 65536, 65536, 18928, 0 the loop checks the first two.
    for (std::size_t c = 0; c + 2 < chunks.size(); ++c) EXPECT_EQ(chunks[c], 65536);
    EXPECT_EQ(chunks.back(), 0);
    if (i == 0) {
      // An assertion rather than an expectation, because the next lines index into the vector.
      // Four entries are the least a file over 131,072 bytes can give: two full chunks, a
      // remainder and the end marker.
      ASSERT_GE(chunks.size(), 4u);
      EXPECT_EQ(chunks[0], 65536);
      EXPECT_EQ(chunks[1], 65536);
    }
  }
  // P: rows, index, then the excluded updates as the end marker alone.
  EXPECT_EQ(entries[1].offset, static_cast<Int64>(r.at));
  for (std::size_t i = 0; i < 2; ++i) {
    Bytes data;
    r.Chunks(&data);
    EXPECT_EQ(data, pBefore[i]) << pFiles[i];
  }
  // P has no BLOB column, and no empty section stands in for one: the updates section follows the
  // index directly.
  EXPECT_EQ(r.Chunks(), std::vector<Int32>{0});
  // Nothing may follow the last section.
  EXPECT_EQ(r.at, file.size());

  // The listing reads the same header.
  TQLXStoreManager* store = db.Session().OpenStore("S", 1, true);
  store->ListFiles("*");
  ASSERT_EQ(store->Files().Count(), 1);
  const TQLXStoreFile& entry = *store->Files().GetItem(0);
  EXPECT_EQ(entry.Kind(), STORE_FILE_BACKUP);
  EXPECT_EQ(entry.Description(), "daily");
  EXPECT_EQ(entry.CatalogVersion(), ENGINE_METADATA_VERSION);
  EXPECT_EQ(entry.Size(), static_cast<Int64>(file.size()));
  ASSERT_EQ(entry.LineCount(), 2);
  // Each line of a listed backup is a table's name, a tab and its size, the same number as in the
  // header.
  EXPECT_EQ(entry.Line(0), "A\t" + std::to_string(entries[0].size));
  db.Session().CloseStore(store);

  // Changes after the backup are undone by the restore.
  db.Run("DELETE FROM \"A\" WHERE \"N\" < 100");
  db.Run("INSERT INTO \"P\" VALUES (99)");
  db.Restore("RESTORE DATABASE D FROM \"b\" IN STORE \"S\" INCLUDE CATALOG");
  WithTablesClosed([&] {
    EXPECT_EQ(Contents(aFiles), aBefore);
    const std::vector<Bytes> pAfter = Contents(pFiles);
    // The rows and index files are compared in full; the third file is left out because its
    // records were not in the backup.
    EXPECT_EQ(pAfter[0], pBefore[0]);
    EXPECT_EQ(pAfter[1], pBefore[1]);
    // The excluded updates file: a fresh header, no records.
    EXPECT_LT(pAfter[2].size(), pBefore[2].size());
    EXPECT_GT(pAfter[2].size(), 0u);
  });
  // The previous files stay beside them as ".Old" copies.
  EXPECT_TRUE(Exists(aFiles[0] + ".Old"));
}

// Without a COMPRESSION clause the level is 6, as the log text tested further down shows. The
// whole backup, three files of A, must come out smaller than the uncompressed rows file alone.
// Deleting the rows leaves the structure as it was, so the table can be restored without the
// catalog.
TEST_P(BackupTest, CompressedBackupOfOneTableRoundTrips) {
  MakeTables();
  const auto aFiles = Files("A", true, false);
  std::vector<Bytes> before;
  WithTablesClosed([&] { before = Contents(aFiles); });
  db.Run("BACKUP DATABASE D AS \"z\" TO STORE \"S\" TABLES \"A\"");
  EXPECT_LT(ReadBytes(StoreFile("z.QLXBkp")).size(), before[0].size());
  db.Run("DELETE FROM \"A\"");
  db.Restore("RESTORE DATABASE D FROM \"z\" IN STORE \"S\" TABLES \"A\"");
  WithTablesClosed([&] { EXPECT_EQ(Contents(aFiles), before); });
}

// ----- Backup failures ----------------------------------------------------------------

class BackupFailureTest : public BackupTest {
 protected:
  // The second row goes in after the backup, so that a new backup of the same name would hold
  // different data and could not pass for the earlier one.
  void SetUp() override {
    db.Run("CREATE TABLE \"T\" (\"N\" INTEGER)");
    db.Run("INSERT INTO \"T\" VALUES (1)");
    db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\"");
    earlier = ReadBytes(StoreFile("b.QLXBkp"));
    db.Run("INSERT INTO \"T\" VALUES (2)");
  }
  void ExpectEarlierKept() {
    EXPECT_EQ(ReadBytes(StoreFile("b.QLXBkp")), earlier);
    EXPECT_FALSE(Exists(StoreFile("b.QLXBkp.Tmp")));
  }
  Bytes earlier;
};

INSTANTIATE_TEST_SUITE_P(Ansi, BackupFailureTest, ::testing::Values(0));

TEST_P(BackupFailureTest, InvalidCompressionFailsAtTheFirstChunkAndLogsNoSuccess) {
  const auto [code, message] =
      ErrorOf([&] { db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\" COMPRESSION 10"); });
  EXPECT_EQ(code, 1300);
  // A search with rfind from position 0 can match only at the start, so this tests for a prefix.
  // The cause inside the parentheses is looked for separately.
  EXPECT_EQ(message.rfind("Error backing up the database D (", 0), 0u) << message;
  EXPECT_NE(message.find("Invalid compression level"), std::string::npos) << message;
  ExpectEarlierKept();
}

TEST_P(BackupFailureTest, StoppedBackupAnswersFalseAndLeavesNoFile) {
  // With an interval of 0 the handler is meant to hear of progress without a wait. It lets a
  // report of 0 percent pass and stops at the first one above it, when work has begun.
  db.Session().ProgressObject().SetInterval(0);
  db.Session().SetOnProgress([](TQLXSessionManager&, Int32 percent, bool& proceed) {
    if (percent > 0) proceed = false;
  });
  TQLXBackupOptions options;
  options.BackupName = "b";
  options.StoreName = "S";
  // Called on the session rather than through SQL because the answer is what counts: a stop is no
  // error but a false result. The options name the existing backup, so the stopped run is one that
  // would have replaced it.
  EXPECT_FALSE(db.Session().BackupDatabase("D", options));
  ExpectEarlierKept();
}

TEST_P(BackupFailureTest, FailedFinalRenameKeepsTheEarlierBackup) {
  // The earlier backup held open elsewhere: it can be neither replaced nor
  // deleted, which the final rename finds.
  TQLXFileManager& files = db.OSFiles();
  auto holder = files.OpenFileStream(StoreFile("b.QLXBkp"), false, true, false);
  const auto [code, message] = ErrorOf([&] { db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\""); });
  EXPECT_NE(code, 0);
  // The hold is given up before the file is read back and compared.
  holder.reset();
  ExpectEarlierKept();
}

TEST_P(BackupFailureTest, FileNamesThatAreNotPlainAreRefusedBeforeAnyFileIsTouched) {
  for (const char* name : {"../x", "a/b", "/x", "a\\\\b", ".."}) {
    SCOPED_TRACE(name);
    const auto [code, message] = ErrorOf([&] {
      db.Run(std::string("BACKUP DATABASE D AS \"") + name + "\" TO STORE \"S\"");
    });
    EXPECT_EQ(code, 1306);
    EXPECT_EQ(message.rfind("Error with the store S (The file name ", 0), 0u) << message;
    // The restore refuses the name with the store's error, 1306, and not with 1301, the code of a
    // failed restore.
    const auto restore = ErrorOf([&] {
      db.Restore(std::string("RESTORE DATABASE D FROM \"") + name + "\" IN STORE \"S\"");
    });
    EXPECT_EQ(restore.first, 1306);
  }
  // The one entry is the backup made in SetUp, so no refused name left a file or scratch file in
  // the store's folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path() + "/Backups"),
                          fs::directory_iterator()),
            1);
  // This is where "../x" would have led, one folder above the store.
  EXPECT_FALSE(Exists(folder.Path() + "/x.QLXBkp"));
}

// Dots inside a name are fine, as in "x.y.z", but two in a row are refused anywhere, even in
// "a..b", which has no separator. The name with a NUL is built with its length, 3; without it the
// string would end at the NUL and be the plain name "a".
TEST(PlainFileName, OnlyNamesWithoutAFolderPartPass) {
  const struct {
    std::string name;
    bool plain;
  } cases[] = {{"daily.QLXBkp", true}, {"a b", true},      {"x.y.z", true},
               {"", false},             {"..", false},      {".", false},
               {"../x", false},         {"a/b", false},     {"/x", false},
               {"a\\b", false},         {"C:x", false},     {std::string("a\0b", 3), false},
               {"a..b", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
}

// ----- Restore refusals and rights ----------------------------------------------------------

class RestoreTest : public BackupTest {
 protected:
  // Row -1 is added after the three backups, so the tables differ from all of them and a restore
  // that got through is visible in the files. T2 is a hundred times as long as its neighbours,
  // which lets a test stop or damage a restore in the middle table.
  void SetUp() override {
    for (const char* name : {"T1", "T2", "T3"}) {
      db.Run(std::string("CREATE TABLE \"") + name + "\" (\"N\" INTEGER, \"S\" VARCHAR(200))");
      for (int i = 0; i < (std::string(name) == "T2" ? 2000 : 20); ++i)
        db.Run(std::string("INSERT INTO \"") + name + "\" VALUES (" + std::to_string(i) +
               ", 'some text to fill the rows of the table " + std::to_string(i) + "')");
    }
    db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"S\" COMPRESSION 0");
    db.Run("BACKUP DATABASE D AS \"nocat\" TO STORE \"S\"");
    db.Run("BACKUP DATABASE D AS \"cat\" TO STORE \"S\" INCLUDE CATALOG");
    for (const char* name : {"T1", "T2", "T3"})
      db.Run(std::string("INSERT INTO \"") + name + "\" VALUES (-1, 'after')");
    // Two files a table, in table order: positions 0 and 1 are T1, 2 and 3 are T2, 4 and 5 are T3.
    for (const char* name : {"T1", "T2", "T3"})
      for (const std::string& file : Files(name, false, false)) tableFiles.push_back(file);
    WithTablesClosed([&] { before = Contents(tableFiles); });
  }
  void ExpectTablesUntouched() {
    WithTablesClosed([&] { EXPECT_EQ(Contents(tableFiles), before); });
    // A restore keeps what it replaces as ".Old", so the absence of these copies shows that no
    // file was swapped, which equal contents alone would not.
    for (const std::string& file : tableFiles) EXPECT_FALSE(Exists(file + ".Old")) << file;
  }
  std::vector<std::string> tableFiles;
  std::vector<Bytes> before;
};

INSTANTIATE_TEST_SUITE_P(Ansi, RestoreTest, ::testing::Values(0));

TEST_P(RestoreTest, RefusalsComeBeforeAnyFileIsTouched) {
  Bytes file = ReadBytes(StoreFile("b.QLXBkp"));
  // Offset 4 is the first byte of the signature, right behind the header length.
  file[4] ^= 0xFF;
  WriteBytes(StoreFile("foreign.QLXBkp"), file);
  // Announces a header of 200 bytes (200, 0, 0, 0 read as a little-endian number) but has only
  // three more.
  WriteBytes(StoreFile("short.QLXBkp"), Bytes{200, 0, 0, 0, 1, 2, 3});
  db.Run("ALTER TABLE \"T3\" ADD COLUMN \"X\" INTEGER");
  WithTablesClosed([&] {
    tableFiles.resize(4);  // T1 and T2; the alteration rewrote T3
    before = Contents(tableFiles);
  });
  // The order of the checks shows here too. "b" holds no catalog, yet naming a table together with
  // INCLUDE CATALOG is reported first; and "nocat" fails for its lacking catalog, not for the
  // altered T3.
  const struct {
    std::string sql, detail;
  } cases[] = {
      {"RESTORE DATABASE D FROM \"foreign\" IN STORE \"S\"", "Invalid backup header signature"},
      {"RESTORE DATABASE D FROM \"short\" IN STORE \"S\"", "Error reading the header from the backup"},
      {"RESTORE DATABASE D FROM \"b\" IN STORE \"S\" TABLES \"T1\" INCLUDE CATALOG",
       "Restoration of individual tables is not permitted when also restoring the database "
       "catalog"},
      {"RESTORE DATABASE D FROM \"b\" IN STORE \"S\"",
       "The table T3 version in the backup does not match the version in the database catalog"},
      {"RESTORE DATABASE D FROM \"nocat\" IN STORE \"S\" INCLUDE CATALOG",
       "Cannot restore the catalog, the backup does not contain a catalog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto [code, message] = ErrorOf([&] { db.Restore(c.sql); });
    EXPECT_EQ(code, 1301);
    EXPECT_EQ(message, "Error restoring the database D (" + c.detail + ")");
    ExpectTablesUntouched();
  }
}

TEST_P(RestoreTest, StoppedOrFailingRestoreInTheSecondTablePutsBackAllThree) {
  db.Session().ProgressObject().SetInterval(0);
  // Stop once the restore is inside T2 (T1 is small, T2 large).
  db.Session().SetOnProgress([](TQLXSessionManager&, Int32 percent, bool& proceed) {
    if (percent > 10 && percent < 100) proceed = false;
  });
  TQLXRestoreOptions options;
  options.BackupName = "b";
  options.StoreName = "S";
  // RestoreDatabase is called directly for its false answer, so D has to be closed around it by
  // hand, which db.Restore otherwise does.
  EXPECT_FALSE(db.Closed([&] { return db.Session().RestoreDatabase("D", options); }));
  // Otherwise the handler would also stop the next restore, and the damaged chunk would not be
  // what ends it.
  db.Session().SetOnProgress(nullptr);
  WithTablesClosed([&] { EXPECT_EQ(Contents(tableFiles), before); });

  // A damaged chunk inside T2's section.
  Bytes file = ReadBytes(StoreFile("b.QLXBkp"));
  TQLXFileManager& files = db.OSFiles();
  TQLXBackupHeader header;
  {
    auto stream = files.OpenFileStream(StoreFile("b.QLXBkp"), false, true, false);
    ASSERT_EQ(ReadBackupHeader(*stream, TQLXHeaderKind::Backup, 0,
                               db.Session().SignatureDigest(), header),
              TQLXHeaderError::None);
  }
  ASSERT_EQ(header.Tables.size(), 3u);
  // Used only to make sure that the file goes on for more than 70,004 bytes from the start of T2's
  // section.
  const std::size_t inT2 = static_cast<std::size_t>(header.Tables[1].SectionOffset) + 4 + 70000;
  ASSERT_LT(inT2, file.size());
  // The lowest and the highest byte of the little-endian length are overwritten. A full chunk, 00
  // 00 01 00, becomes FF 00 01 7F, or 2,130,772,223. The top byte 7F keeps the number positive, so
  // it is not taken for an end marker.
  file[static_cast<std::size_t>(header.Tables[1].SectionOffset)] = 0xFF;  // a huge first chunk
  file[static_cast<std::size_t>(header.Tables[1].SectionOffset) + 3] = 0x7F;
  WriteBytes(StoreFile("damaged.QLXBkp"), file);
  const auto [code, message] =
      ErrorOf([&] { db.Restore("RESTORE DATABASE D FROM \"damaged\" IN STORE \"S\""); });
  EXPECT_EQ(code, 1301);
  EXPECT_EQ(message.rfind("Error restoring the database D (", 0), 0u) << message;
  // T1 comes before the damage, so its files too must be back as they were before the restore.
  WithTablesClosed([&] { EXPECT_EQ(Contents(tableFiles), before); });
}

TEST_P(RestoreTest, CatalogOnlyRestoresNoTableAndAMissingTableIsUntouched) {
  db.Restore("RESTORE DATABASE D FROM \"cat\" IN STORE \"S\" INCLUDE CATALOG ONLY");
  ExpectTablesUntouched();
  // Made after the catalog restore, since the catalog in "cat" is older than this table. No backup
  // holds it; naming it in a restore is not an error and leaves its files alone.
  db.Run("CREATE TABLE \"New\" (\"N\" INTEGER)");
  db.Run("INSERT INTO \"New\" VALUES (1)");
  Bytes newRows;
  WithTablesClosed([&] { newRows = ReadBytes(db.TableFile("New", ".QLXTbl")); });
  db.Restore("RESTORE DATABASE D FROM \"nocat\" IN STORE \"S\" TABLES \"New\"");
  WithTablesClosed([&] { EXPECT_EQ(ReadBytes(db.TableFile("New", ".QLXTbl")), newRows); });
  EXPECT_FALSE(Exists(db.TableFile("New", ".QLXTbl.Old")));
}

// A restore keeps the files it replaced beside the new ones as ".Old"
// copies. A rows file that goes missing afterwards is missing: the open
// fails naming it, rather than taking the table back to before the restore
// while the other tables stay as the backup holds them.
TEST_P(RestoreTest, ARowsFileMissingAfterARestoreIsNotTakenBackFromItsCopy) {
  db.Restore("RESTORE DATABASE D FROM \"b\" IN STORE \"S\"");
  // Row -1 is gone, which shows that the restore took effect.
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM \"T1\""), "20");
  const std::string rows = db.TableFile("T1", ".QLXTbl");
  ASSERT_TRUE(Exists(rows + ".Old"));
  // Removed while the tables are closed, so that the next query has to open the file from disk.
  WithTablesClosed([&] { fs::remove(rows); });
  const auto [code, message] = ErrorOf([&] { db.Scalar("SELECT COUNT(*) FROM \"T1\""); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(message.find("The table file " + rows + " is missing"), std::string::npos) << message;
  EXPECT_FALSE(Exists(rows));
  EXPECT_TRUE(Exists(rows + ".Old"));
  // The failure stays with T1; the other restored tables can still be read.
  EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM \"T2\""), "2000");
}

TEST_P(RestoreTest, RightsOnTheDatabaseAndTheStore) {
  TQLXUser& user = db.AddUser("U");
  TQLXStore& store =
      *static_cast<TQLXStore*>(db.Session().Config()->Stores().FindByName("S", true));
  // The user may select, back up and restore on the database but only select on the store, so each
  // refusal below comes from one missing right.
  for (const Int32 privilege : {pkSelect, pkBackup, pkRestore}) db.Grant(db.Entry(), user, privilege);
  db.Grant(store, user, pkSelect);
  // What follows runs as the user, so the accounts and grants have to be set up before this line.
  TQLXRunAsUser as(db.Db(), &user);
  // Restoring the catalog replaces owners and grants: administrators only.
  EXPECT_EQ(ErrorOf([&] { db.Restore("RESTORE DATABASE D FROM \"cat\" IN STORE \"S\" INCLUDE CATALOG"); })
                .first,
            502);
  // Select on the store reads but does not write it.
  EXPECT_EQ(ErrorOf([&] { db.Run("BACKUP DATABASE D AS \"u\" TO STORE \"S\""); }).first, 503);
  // The same user may restore when no catalog is involved: Restore on the database and Select on
  // the store are enough.
  EXPECT_EQ(ErrorOf([&] { db.Restore("RESTORE DATABASE D FROM \"nocat\" IN STORE \"S\""); }).first, 0);
}

TEST_P(RestoreTest, RestoreWithoutSelectOnTheStoreIsRefused) {
  TQLXUser& user = db.AddUser("U");
  // The database rights are all there, which leaves the store as the only reason for a refusal.
  for (const Int32 privilege : {pkSelect, pkRestore}) db.Grant(db.Entry(), user, privilege);
  TQLXRunAsUser as(db.Db(), &user);
  const auto [code, message] =
      ErrorOf([&] { db.Restore("RESTORE DATABASE D FROM \"nocat\" IN STORE \"S\""); });
  // Without Select the store is not visible to the user: missing, like any
  // object the user may not see, rather than named in a privilege error.
  EXPECT_EQ(code, 401) << message;
}

// ----- The statements' log events ----------------------------------------------------------

TEST_P(RestoreTest, StatementsLogTheirSettingsOnlyOnSuccess) {
  // (category, request, error code, text) of the last event.
  auto lastEvent = [&] {
    TQLXLogManager& log = *db.Session().LogManager();
    TQLXLogEvent event(&log);
    // Each event read overwrites the one before, so the last remains. An empty log leaves zeros
    // and an empty text.
    std::tuple<Int32, Int32, Int32, std::string> last;
    log.BeginRead();
    for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event))
      last = {event.Category, event.RequestCode, event.ErrorCode, event.Description};
    log.EndRead();
    return last;
  };
  db.Run("BACKUP DATABASE D AS \"b2\" TO STORE \"S\"");
  // No option was given, so the text shows the defaults. The empty description leaves two spaces
  // before "Compression".
  EXPECT_EQ(lastEvent(),
            std::make_tuple(LOG_CATEGORY_INFORMATION, 51, 0,
                            std::string("Database: D Backup Name: b2 Destination: S Tables: All "
                                        "Tables Description:  Compression: 6 Catalog Included: "
                                        "No Published Updates Excluded: No")));
  db.Restore("RESTORE DATABASE D FROM \"b2\" IN STORE \"S\" TABLES \"T1\", \"T2\"");
  EXPECT_EQ(std::get<3>(lastEvent()),
            "Database: D Backup Name: b2 Destination: S Tables: T1, T2 Catalog Included: No "
            "Published Tables Reset: No");
  // ErrorOf takes the exception in, so the test goes on to look at what the failure left in the
  // log.
  ErrorOf([&] { db.Run("BACKUP DATABASE D AS \"b3\" TO STORE \"S\" COMPRESSION 10"); });
  // The failure under the statement's request code, and no success event.
  TQLXLogManager& log = *db.Session().LogManager();
  TQLXLogEvent event(&log);
  bool failureLogged = false;
  log.BeginRead();
  for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) {
    if (event.Category == LOG_CATEGORY_ERROR && event.RequestCode == 51 && event.ErrorCode == 1300)
      failureLogged = true;
    // The whole log is searched, not only its end: a success event for b3 would carry this text.
    // The check inside the loop is an expectation, which does not return, so EndRead is always
    // reached after a mismatch.
    EXPECT_EQ(event.Description.find("Backup Name: b3"), std::string::npos);
  }
  log.EndRead();
  EXPECT_TRUE(failureLogged);
}

// ----- Stores ----------------------------------------------------------------------------

TEST_P(BackupTest, StoresResolveListCopyAndDeleteSafely) {
  // A relative path lies under the configuration folder and is made on open.
  TQLXStoreManager* store = db.Session().OpenStore("S", 1, true);
  EXPECT_TRUE(fs::is_directory(folder.Path() + "/Backups"));
  // Foreign content under the backup extension, and a header over 4096 tables.
  WriteBytes(StoreFile("foreign.QLXBkp"), Bytes(100, 7));
  WriteBytes(StoreFile("plain.txt"), Bytes(10, 1));
  store->ListFiles("*");
  // Only the extension makes foreign.QLXBkp look like a backup. Its first four bytes, all 7, would
  // announce a header of 117,901,063 bytes in a file of 100, so it is listed as a plain file.
  ASSERT_EQ(store->Files().Count(), 2);
  for (Int32 i = 0; i < 2; ++i) {
    EXPECT_EQ(store->Files().GetItem(i)->Kind(), STORE_FILE_PLAIN);
  }
  EXPECT_EQ(store->Files().GetItem(0)->Size(), 100);

  // A copy that fails keeps the old target; a stopped one leaves none.
  WriteBytes(StoreFile("target"), Bytes(5, 9));
  // The source is missing and the target exists: the error must come before the target is given
  // up.
  EXPECT_EQ(ErrorOf([&] { store->CopyFile("missing", "target"); }).first, 600);
  EXPECT_EQ(ReadBytes(StoreFile("target")), Bytes(5, 9));
  store->CopyFile("foreign.QLXBkp", "target");
  EXPECT_EQ(ReadBytes(StoreFile("target")), Bytes(100, 7));
  db.Session().ProgressObject().SetInterval(0);
  db.Session().SetOnProgress([](TQLXSessionManager&, Int32 percent, bool& proceed) {
    // Both ends are let through, so the stop falls in the middle of the copy of 300,000 bytes.
    if (percent > 0 && percent < 100) proceed = false;
  });
  WriteBytes(StoreFile("big"), Bytes(300000, 3));
  // Called without ErrorOf: a stopped copy raises nothing, and an exception here would fail the
  // test. Neither the target nor its scratch file may remain.
  store->CopyFile("big", "copy");
  EXPECT_FALSE(Exists(StoreFile("copy")));
  EXPECT_FALSE(Exists(StoreFile("copy.Tmp")));
  db.Session().SetOnProgress(nullptr);

  // The source "big" exists, so the copy and the rename are refused for the target's name alone.
  for (const std::string& bad : std::vector<std::string>{"../x", "a/b", "/x", "a\\b", "..",
                                                         std::string("a\0b", 3)}) {
    EXPECT_EQ(ErrorOf([&] { store->CopyFile("big", bad); }).first, 1306);
    EXPECT_EQ(ErrorOf([&] { store->RenameFile("big", bad); }).first, 1306);
    EXPECT_EQ(ErrorOf([&] { store->DeleteFile(bad); }).first, 1306);
  }
  // Deleting a file that does not exist raises no error.
  store->DeleteFile("not there");
  db.Session().CloseStore(store);

  // A remote store is never the target of a local operation.
  db.AddStore("R", "", true);
  const auto [code, message] = ErrorOf([&] { db.Session().OpenStore("R", 1, true); });
  EXPECT_EQ(code, 1306);
  EXPECT_EQ(message, "Error with the store R (A remote store cannot be the target of a local operation)");
  EXPECT_EQ(ErrorOf([&] { db.Run("BACKUP DATABASE D AS \"b\" TO STORE \"R\""); }).first, 1306);
}

TEST_P(BackupTest, DeleteStoreRefusesTheConfigurationAndDatabaseFolders) {
  // The configuration folder, the folder above it, the database's folder, and the configuration
  // folder once more as a relative path: deleting any of them would take D along.
  for (const std::string& path : {folder.Path(), fs::path(folder.Path()).parent_path().string(),
                                  folder.Path() + "/D", std::string(".")}) {
    SCOPED_TRACE(path);
    // The path's length keeps the store names apart, for example X12, X4, X14 and X1.
    TQLXStore& store = db.AddStore("X" + std::to_string(path.size()), path);
    TQLXLocalStoreManager manager(store, db.Session(),
                                  *db.Engine().GetOSFileManager(&store, false));
    EXPECT_EQ(ErrorOf([&] { manager.DeleteStore(false); }).first, 1306);
  }
  EXPECT_TRUE(Exists(folder.Path() + "/D/QLXDatabase.QLXCat"));
  // An ordinary store goes with every file, dot-less names too.
  TQLXStore& store = db.AddStore("Gone", "Gone");
  TQLXLocalStoreManager manager(store, db.Session(), *db.Engine().GetOSFileManager(&store, false));
  // Opening makes the store's folder, which the writes below need because WriteBytes creates no
  // folders.
  manager.Open(1);
  WriteBytes(folder.Path() + "/Gone/README", Bytes(3, 1));
  WriteBytes(folder.Path() + "/Gone/a.b", Bytes(3, 1));
  manager.Close(false);
  manager.DeleteStore(false);
  EXPECT_FALSE(fs::exists(folder.Path() + "/Gone"));
}

}  // namespace
}  // namespace qlx::backup_test
