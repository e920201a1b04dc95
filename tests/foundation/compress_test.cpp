/*
 * Packs byte arrays into zlib streams and unpacks them again through the compression manager,
 * checking the bytes, the stream positions and the exact error texts. Payload makes the input,
 * Compressed packs it, and DecompressError unpacks it and turns a raised error into a string that
 * is compared with the text from Uncompressing. Both directions read from the source's current
 * position and write at the target's, so a stream that was just written has to be repositioned
 * before it is read. The corruption tests start from a good stream and alter or cut it, or spell
 * out a few bytes by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qlxcompressmgr.h"
#include "qlxerror.h"
#include "qlxstream.h"

namespace qlx {
namespace {

constexpr Int32 kRawBytes = -1;

// Text-like runs mixed with pseudo-random bytes, long enough to cross the
// 64 KB pieces in which output is produced.
TQLXBytes Payload(std::size_t size) {
  // The seed is fixed, so a given size yields the same bytes on each run and a shorter payload is
  // a prefix of a longer one.
  TQLXBytes bytes;
  bytes.reserve(size);
  UInt32 seed = 12345;
  const std::string words = "stock item category supplier location colour lot ";
  while (bytes.size() < size) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after a short period, so the choice is made
    // from bit 16 upwards. The unsigned multiplication may wrap, which is well defined.
    if ((seed >> 16) % 4 == 0) {
      bytes.push_back(static_cast<UInt8>(seed >> 24));
    } else {
      bytes.push_back(static_cast<UInt8>(words[(seed >> 16) % words.size()]));
    }
  }
  return bytes;
}

std::unique_ptr<TQLXMemoryStream> StreamOf(const TQLXBytes& bytes) {
  auto stream = std::make_unique<TQLXMemoryStream>(kRawBytes);
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<Int32>(bytes.size()));
  // Writing leaves the position at the end. Without the rewind the manager would find nothing to
  // read.
  stream->SetPosition(0);
  return stream;
}

TQLXBytes BytesOf(const TQLXMemoryStream& stream) {
  // Copies the whole stream from its start, whatever its position is.
  return TQLXBytes(stream.Memory(), stream.Memory() + stream.Size());
}

TQLXBytes Compressed(const TQLXBytes& plain, Int32 level = 6) {
  TQLXCompressionManager manager;
  manager.SetCompressionLevel(level);
  auto source = StreamOf(plain);
  TQLXMemoryStream target(kRawBytes);
  manager.Compress(*source, target);
  return BytesOf(target);
}

// Decompresses, returning the 1201 detail message or "" on success.
std::string DecompressError(const TQLXBytes& packed, TQLXBytes* plain = nullptr) {
  TQLXCompressionManager manager;
  auto source = StreamOf(packed);
  TQLXMemoryStream target(kRawBytes);
  std::string error;
  try {
    manager.Decompress(*source, target);
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 1201);
    error = e.ErrorMsg();
  }
  // This runs after a caught error too, so a caller can inspect what was inflated before the
  // fault.
  if (plain != nullptr) *plain = BytesOf(target);
  return error;
}

std::string Uncompressing(const char* detail) {
  return std::string("An error occurred while uncompressing data (") + detail + ")";
}

TEST(Compress, RoundTripAtEveryLevel) {
  const TQLXBytes plain = Payload(200000);
  TQLXCompressionManager manager;  // one manager: its working state is reused
  for (Int32 level = 0; level <= 9; ++level) {
    manager.SetCompressionLevel(level);
    auto source = StreamOf(plain);
    TQLXMemoryStream packed(kRawBytes);
    manager.Compress(*source, packed);
    EXPECT_EQ(source->Position(), source->Size());
    EXPECT_EQ(packed.Position(), packed.Size());
    ASSERT_GE(packed.Size(), 2);
    EXPECT_EQ(packed.Memory()[0], 0x78) << level;
    // The two header bytes, read as a big-endian number, must divide by 31: at level 6 they are
    // 0x78 0x9C, which is 30876 = 31 * 996.
    EXPECT_EQ(((packed.Memory()[0] << 8) | packed.Memory()[1]) % 31, 0) << level;
    if (level == 0) {
      // Level 0 stores the bytes as they are, so the header, block headers and trailer make the
      // result larger than the input.
      EXPECT_GT(packed.Size(), static_cast<Int32>(plain.size()));
    }
    if (level == 9) {
      EXPECT_LT(packed.Size(), static_cast<Int32>(plain.size()));
    }

    packed.SetPosition(0);
    TQLXMemoryStream unpacked(kRawBytes);
    manager.Decompress(packed, unpacked);
    EXPECT_EQ(packed.Position(), packed.Size());
    EXPECT_TRUE(BytesOf(unpacked) == plain) << level;
  }
}

TEST(Compress, EmptySourceGivesMinimalStream) {
  const TQLXBytes packed = Compressed({});
  // Header, an empty final fixed block, Adler-32 of nothing (1).
  EXPECT_EQ(packed, (TQLXBytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // Starts out filled, so that finding it empty afterwards proves the result was really replaced.
  TQLXBytes plain{1, 2, 3};
  EXPECT_EQ(DecompressError(packed, &plain), "");
  EXPECT_TRUE(plain.empty());
}

TEST(Compress, OnlyTheBytesFromThePositionAreRead) {
  const TQLXBytes plain = Payload(1000);
  TQLXCompressionManager manager;
  auto source = StreamOf(plain);
  source->SetPosition(100);
  TQLXMemoryStream packed(kRawBytes);
  packed.Write("AB", 2);  // output goes at the target's position
  manager.Compress(*source, packed);
  // Skips the "AB" written beforehand. Had Compress started at the beginning of the target, no
  // valid header would be found here.
  packed.SetPosition(2);
  TQLXMemoryStream unpacked(kRawBytes);
  manager.Decompress(packed, unpacked);
  EXPECT_TRUE(BytesOf(unpacked) == TQLXBytes(plain.begin() + 100, plain.end()));
}

TEST(Compress, DecompressStopsAtTheEndOfOneStream) {
  const TQLXBytes a = Payload(3000), b = Payload(70000);
  TQLXBytes both = Compressed(a, 1);
  const TQLXBytes second = Compressed(b, 9);
  const Int32 firstSize = static_cast<Int32>(both.size());
  both.insert(both.end(), second.begin(), second.end());

  TQLXCompressionManager manager;
  auto source = StreamOf(both);
  TQLXMemoryStream first(kRawBytes), next(kRawBytes);
  manager.Decompress(*source, first);
  // The position must be exactly on the second stream's header, with no read-ahead left consumed,
  // or the next call would start in the wrong place.
  EXPECT_EQ(source->Position(), firstSize);
  manager.Decompress(*source, next);
  EXPECT_EQ(source->Position(), source->Size());
  EXPECT_TRUE(BytesOf(first) == a);
  EXPECT_TRUE(BytesOf(next) == b);
}

TEST(Compress, InvalidLevelRaises1200AndKeepsTheLevel) {
  TQLXCompressionManager manager;
  EXPECT_EQ(manager.CompressionLevel(), 6);
  for (Int32 level : {-1, 10}) {
    try {
      manager.SetCompressionLevel(level);
      // Records the failure without leaving the test, so the second level is still tried.
      ADD_FAILURE() << "level " << level << " accepted";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), 1200);
      EXPECT_EQ(e.ErrorMsg(),
                "An error occurred while compressing data (Invalid compression level)");
      EXPECT_EQ(std::string(e.what()),
                "Quillbase Error #1200 An error occurred while compressing data (Invalid "
                "compression level)");
    }
    EXPECT_EQ(manager.CompressionLevel(), 6);
  }
  manager.SetCompressionLevel(0);
  EXPECT_EQ(manager.CompressionLevel(), 0);
  manager.SetCompressionLevel(9);
  EXPECT_EQ(manager.CompressionLevel(), 9);
}

TEST(Compress, CorruptStreamsRaise1201WithTheirDetail) {
  const TQLXBytes good = Compressed(Payload(5000));
  auto with = [&](std::size_t index, UInt8 value) {
    TQLXBytes bytes = good;
    bytes[index] = value;
    return bytes;
  };
  // The handmade streams get past the checks before the one they target. 0x78 0xBB divides by 31
  // (30907 = 31 * 997) but has the dictionary bit 0x20 set. In 0xF5 the lowest bit marks the final
  // block, the next two give type 2, and the upper five hold 30, so 257 + 30 = 287 codes are
  // announced where 286 is the limit.
  struct Case {
    const char* what;
    TQLXBytes bytes;
    const char* detail;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // 0x79 0x9C is not a multiple of 31 either: the method is judged first.
      {"method 9", with(0, 0x79), "Unknown compression method"},
      {"window of 64 KB", with(0, 0x88), "Invalid window size"},
      {"header check", with(1, 0x9D), "Incorrect header check"},
      {"preset dictionary", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01}, "Missing dictionary"},
      {"block type 3", {0x78, 0x01, 0x07, 0x00}, "Invalid block type"},
      {"stored lengths disagree", {0x78, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00}, "Invalid stored block lengths"},
      {"287 literal/length codes", {0x78, 0x01, 0xF5, 0x00, 0x00}, "Too many length or distance symbols"},
      {"flipped trailer byte", with(good.size() - 1, good.back() ^ 0x01), "Incorrect data check"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(DecompressError(c.bytes), Uncompressing(c.detail)) << c.what;
  }
}

TEST(Compress, TruncatedStreamIsAnErrorNotAShortResult) {
  const TQLXBytes plain = Payload(100000);
  const TQLXBytes good = Compressed(plain);
  // The cuts leave nothing, half a header, a header without data, part of the data, all data
  // without the Adler-32 trailer, and a trailer short of one byte.
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{2}, good.size() / 2,
                           good.size() - 4, good.size() - 1}) {
    TQLXBytes inflated;
    const TQLXBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EQ(DecompressError(cut, &inflated), Uncompressing("Buffer error")) << keep;
    // What was inflated before the fault stays in the target, and is a true prefix.
    ASSERT_LE(inflated.size(), plain.size());
    // std::equal reads as many bytes from plain as inflated holds, so the size assertion has to
    // come first.
    EXPECT_TRUE(std::equal(inflated.begin(), inflated.end(), plain.begin())) << keep;
    // Only the four trailer bytes are gone here, so the whole payload comes out although the error
    // is still raised.
    if (keep == good.size() - 4) {
      EXPECT_EQ(inflated.size(), plain.size());
    }
  }
}

TEST(Compress, HostileStoredLengthAllocatesNothingItDoesNotHold) {
  // A stored block that promises 65,535 bytes and holds 4.
  const TQLXBytes hostile = {0x78, 0x01, 0x01, 0xFF, 0xFF, 0x00, 0x00, 'a', 'b', 'c', 'd'};
  // The length 0xFFFF is followed by its proper complement 0x0000, so the block header is accepted
  // and only the missing data can fail.
  TQLXBytes inflated;
  EXPECT_EQ(DecompressError(hostile, &inflated), Uncompressing("Buffer error"));
  EXPECT_EQ(inflated, (TQLXBytes{'a', 'b', 'c', 'd'}));
}

}  // namespace
}  // namespace qlx
