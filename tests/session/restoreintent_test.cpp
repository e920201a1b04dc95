// The restore intent's bytes: what is written reads back, and a file that
// is not an intact intent (cut, changed, or made by hand with a valid CRC)
// is refused without a crash or a large allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "qlxcrc.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxrestoreintent.h"

namespace qlx {
namespace {

// ResetPublished and BlockedStatement keep their defaults. The three files cover both flags set,
// only Old set and only New set. HostileBytesAreRefused works out byte offsets from the lengths of
// the table names and of the first file's names, so a change to those here needs a change there.
TQLXRestoreIntent SampleIntent() {
  TQLXRestoreIntent intent;
  intent.Sequence = 3;
  intent.Phase = TQLXRestorePhase::Ready;
  intent.IncludesCatalog = true;
  intent.Statement = "RESTORE DATABASE D FROM \"b\" IN STORE \"S\" INCLUDE CATALOG";
  intent.Tables = {"Stock", "StockCosts"};
  intent.Files = {{"Stock.QLXTbl", "Stock.Restored.QLXTbl", true, true},
                  {"Stock.QLXBlb", "Stock.Restored.QLXBlb", false, true},
                  {"StockCosts.QLXIdx", "StockCosts.Restored.QLXIdx", true, false}};
  return intent;
}

// The CRC made right again after an edit, as a hand-made file would have it.
void Reseal(std::vector<UInt8>& bytes) {
  // The CRC is the last four bytes and covers what lies before it. The buffer must hold at least
  // four bytes, or this unsigned subtraction wraps.
  const std::size_t crcAt = bytes.size() - 4;
  StoreUInt32LE(bytes, crcAt, platform::UpdateCRC32(platform::CRC32_START, bytes.data(), crcAt));
}

TEST(RestoreIntentCodec, WhatIsWrittenReadsBack) {
  const TQLXRestoreIntent intent = SampleIntent();
  TQLXRestoreIntent read;
  ASSERT_TRUE(DecodeRestoreIntent(EncodeRestoreIntent(intent), read));
  EXPECT_EQ(read.Sequence, intent.Sequence);
  EXPECT_EQ(read.Phase, intent.Phase);
  EXPECT_EQ(read.IncludesCatalog, intent.IncludesCatalog);
  EXPECT_EQ(read.ResetPublished, intent.ResetPublished);
  EXPECT_EQ(read.Statement, intent.Statement);
  EXPECT_EQ(read.BlockedStatement, intent.BlockedStatement);
  EXPECT_EQ(read.Tables, intent.Tables);
  // A difference in size has to end the test here, because the loop indexes both vectors with the
  // same i.
  ASSERT_EQ(read.Files.size(), intent.Files.size());
  for (std::size_t i = 0; i < read.Files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.Files[i].Live, intent.Files[i].Live);
    EXPECT_EQ(read.Files[i].Aside, intent.Files[i].Aside);
    EXPECT_EQ(read.Files[i].New, intent.Files[i].New);
    EXPECT_EQ(read.Files[i].Old, intent.Files[i].Old);
  }
}

TEST(RestoreIntentCodec, HostileBytesAreRefused) {
  const std::vector<UInt8> good = EncodeRestoreIntent(SampleIntent());
  // Where the counts and the first file's name lie in the sample.
  const std::size_t statement = 20;
  // A text is stored as a 4-byte length and then its characters. The statement has 56 characters,
  // so this is 20 + 4 + 56 + 4 = 84; the last 4 is a length with no characters behind it.
  const std::size_t tables = statement + 4 + SampleIntent().Statement.size() + 4;
  // The table count, then the names of 5 and 10 characters with their lengths: 84 + 4 + 9 + 14 =
  // 111.
  const std::size_t files = tables + 4 + (4 + 5) + (4 + 10);
  const std::size_t firstLive = files + 4;
  // firstLive is 115 and its name has 12 characters, which gives 131. The aside name there has 21
  // characters, so the flag byte edited below is at 131 + 4 + 21 = 156.
  const std::size_t firstAside = firstLive + 4 + 12;
  struct Case {
    const char* what;
    std::function<void(std::vector<UInt8>&)> edit;
    // False leaves the old CRC standing, so the checksum has to catch the edit. True makes the CRC
    // match again, so the decoder must refuse the field itself.
    bool reseal;
  };
  const Case cases[] = {
      {"a changed byte", [](auto& b) { b[30] ^= 1; }, false},
      {"magic", [](auto& b) { StoreUInt32LE(b, 0, 0x12345678u); }, true},
      {"version", [](auto& b) { StoreInt32LE(b, 4, RESTORE_INTENT_VERSION + 1); }, true},
      {"phase 0", [](auto& b) { StoreInt32LE(b, 12, 0); }, true},
      {"phase 5", [](auto& b) { StoreInt32LE(b, 12, 5); }, true},
      {"text past the end", [=](auto& b) { StoreInt32LE(b, statement, 60000); }, true},
      {"negative text length", [=](auto& b) { StoreInt32LE(b, statement, -1); }, true},
      {"a table count the bytes cannot hold", [=](auto& b) { StoreInt32LE(b, tables, 1 << 20); }, true},
      {"a file count beyond any", [=](auto& b) { StoreInt32LE(b, files, 0x7FFFFFFF); }, true},
      {"negative file count", [=](auto& b) { StoreInt32LE(b, files, -3); }, true},
      {"a name with a folder", [=](auto& b) { b[firstLive + 4] = '/'; }, true},
      {"a name with a back slash", [=](auto& b) { b[firstAside + 4] = '\\'; }, true},
      {"an empty name", [=](auto& b) { StoreInt32LE(b, firstLive, 0); }, true},
      {"an unknown file flag", [=](auto& b) { b[firstAside + 4 + 21] = 4; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UInt8> bytes = good;
    c.edit(bytes);
    if (c.reseal) Reseal(bytes);
    TQLXRestoreIntent read;
    EXPECT_FALSE(DecodeRestoreIntent(bytes, read));
  }
  // Cut anywhere, or with bytes after its CRC.
  TQLXRestoreIntent read;
  // Starting at 0 also tries buffers that are too short to hold even the CRC.
  for (std::size_t size = 0; size < good.size(); ++size) {
    const std::vector<UInt8> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(DecodeRestoreIntent(cut, read)) << size;
  }
  std::vector<UInt8> longer = good;
  // The extra zero goes in front of the last four bytes and is then covered by the new CRC, so the
  // refusal has to come from the leftover byte and not from the checksum.
  longer.insert(longer.end() - 4, UInt8{0});
  Reseal(longer);
  EXPECT_FALSE(DecodeRestoreIntent(longer, read));
}

// An intent the open would not read back is refused when written.
TEST(RestoreIntentCodec, AnIntentBeyondItsSizeIsNeverWritten) {
  TQLXRestoreIntent intent = SampleIntent();
  const std::string name(RESTORE_INTENT_MAX_TEXT, 'n');
  // Rounding down and adding one makes the names alone pass the limit. With a limit of 1000 and
  // 300 bytes of names per file, 3 + 1 files take 1200.
  const std::size_t files = RESTORE_INTENT_MAX_SIZE / (2 * name.size()) + 1;
  intent.Files.assign(files, TQLXRestoreFile{name, name, true, true});
  try {
    EncodeRestoreIntent(intent);
    ADD_FAILURE() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecRestore) << e.ErrorMsg();
  }
}

}  // namespace
}  // namespace qlx
