/*
 * Tests the binary stream classes: the exact bytes each typed write produces, reading them back,
 * and behaviour at the edges of position, size and count. TQLXMemoryStream is the main subject;
 * VectorStream supplies a stream without direct memory, so that base-class paths such as chunked
 * copying and CRC are exercised as well. The character set given at construction steers all text:
 * ANSI takes one byte per character, Unicode two, and -1 marks a raw stream that writes no text.
 * Most tests write, move the position and then compare content through Hex, so position and size
 * are checked along with the bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstream.h"

namespace qlx {
namespace {

std::string Hex(const UInt8* data, Int32 count) {
  std::string text;
  // Four characters hold the longest piece, a space and two digits, plus the terminator. Only the
  // first byte goes without the space, so the text matches the literals in the tests exactly.
  char part[4];
  for (Int32 i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", data[i]);
    text += part;
  }
  return text;
}

std::string Hex(const TQLXMemoryStream& stream) {
  return Hex(stream.Memory(), stream.Size());
}

// A plain stream over a byte vector: the non-memory path of the base class.
// ClaimedExtra makes it report more bytes than it can deliver.
class VectorStream : public TQLXStream {
 public:
  explicit VectorStream(TQLXBytes data = {}) : data_(std::move(data)) {}
  // Added to the reported size only; Read still stops at the bytes really held. Seeking from the
  // end uses the inflated size too.
  Int64 ClaimedExtra = 0;
  // Counts calls of Read, including those that arrive through ReadToBytes, which lets a test see
  // how a transfer was split into chunks.
  Int32 Reads = 0;
  const TQLXBytes& Data() const { return data_; }

  Int64 GetPosition() const override { return position_; }
  void SetPosition(Int64 value) override { position_ = value; }
  Int64 GetSize() const override { return static_cast<Int64>(data_.size()) + ClaimedExtra; }
  void SetSize(Int64 value) override { data_.resize(static_cast<std::size_t>(value)); }
  Int64 Seek(Int64 offset, Int32 origin) override {
    position_ = origin == SEEK_FROM_BEGINNING ? offset
                : origin == SEEK_FROM_CURRENT ? position_ + offset
                                              : GetSize() + offset;
    return position_;
  }
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override {
    return Read(bytes.data() + offset, count);
  }
  Int32 Read(void* buffer, Int32 count) override {
    ++Reads;
    const Int64 left = static_cast<Int64>(data_.size()) - position_;
    // The inner max turns a position past the end into 0 bytes left, so the clamp's upper bound
    // never falls below its lower one.
    const Int32 n = static_cast<Int32>(std::clamp<Int64>(count, 0, std::max<Int64>(left, 0)));
    std::copy_n(data_.begin() + position_, n, static_cast<UInt8*>(buffer));
    position_ += n;
    return n;
  }
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override {
    return Write(bytes.data() + offset, count);
  }
  Int32 Write(const void* buffer, Int32 count) override {
    // The vector grows only when the write passes its end. A position beyond the old end leaves a
    // gap that resize fills with zeros.
    if (data_.size() < static_cast<std::size_t>(position_ + count)) data_.resize(position_ + count);
    std::copy_n(static_cast<const UInt8*>(buffer), count, data_.begin() + position_);
    position_ += count;
    return count;
  }

 private:
  TQLXBytes data_;
  Int64 position_ = 0;
};

TQLXBytes Pattern(Int32 count) {
  TQLXBytes bytes(static_cast<std::size_t>(count));
  // i * 7 alone repeats every 256 bytes; the added i >> 8 shifts each block. Byte 0 is 0 and byte
  // 256 is 1793 mod 256 = 1, so data displaced by one block shows up.
  for (Int32 i = 0; i < count; ++i) bytes[i] = static_cast<UInt8>(i * 7 + (i >> 8));
  return bytes;
}

// --- Byte images -----------------------------------------------------------

struct ImageCase {
  const char* name;
  Int32 charSet;
  std::function<void(TQLXMemoryStream&)> write;
  const char* bytes;
};

TEST(StreamFormat, GoldenByteImages) {
  // Variable-length writes put a count first, two bytes in the short form and four otherwise. It
  // counts characters, not bytes: Unicode "abc" has prefix 3 and six bytes after it. A length of 0
  // writes the whole value. Fixed-width writes have no prefix and cut or pad to the given count.
  const ImageCase cases[] = {
      {"ansi short-prefixed text", CHARSET_ANSI,
       [](TQLXMemoryStream& s) { s.WriteString("abc", 0, 0, true); }, "03 00 61 62 63"},
      {"unicode long-prefixed text", CHARSET_UNICODE,
       [](TQLXMemoryStream& s) { s.WriteString("abc"); }, "03 00 00 00 61 00 62 00 63 00"},
      {"length cuts the text", CHARSET_ANSI,
       [](TQLXMemoryStream& s) { s.WriteString("abcdef", 2); }, "02 00 00 00 61 62"},
      {"wide text into an ansi stream", CHARSET_ANSI,
       [](TQLXMemoryStream& s) { s.WriteWideString(u"\u00E9\u20AC", 0, 0, true); }, "02 00 E9 80"},
      {"ansi text into a unicode stream", CHARSET_UNICODE,
       [](TQLXMemoryStream& s) { s.WriteString("\x80", 0, 0, true); }, "01 00 AC 20"},
      {"fixed ansi text padded", CHARSET_ANSI,
       [](TQLXMemoryStream& s) { s.WriteFixedString("AB", 4); }, "41 42 20 20"},
      {"fixed unicode text padded", CHARSET_UNICODE,
       [](TQLXMemoryStream& s) { s.WriteFixedString("AB", 4); }, "41 00 42 00 20 00 20 00"},
      {"fixed text cut", CHARSET_ANSI, [](TQLXMemoryStream& s) { s.WriteFixedString("ABCDEF", 4); },
       "41 42 43 44"},
      {"fixed wide text cut", CHARSET_UNICODE,
       [](TQLXMemoryStream& s) { s.WriteFixedWideString(u"ABCDEF", 2); }, "41 00 42 00"},
      {"fixed text of count 0", CHARSET_ANSI,
       [](TQLXMemoryStream& s) { s.WriteFixedString("AB", 0); }, ""},
      {"fixed bytes zero-padded", -1,
       [](TQLXMemoryStream& s) {
         // Byte arrays are padded with zeros where fixed texts are padded with blanks.
         s.WriteFixedBytes({1, 2}, 5);
       },
       "01 02 00 00 00"},
      {"bytes with short prefix", -1,
       [](TQLXMemoryStream& s) {
         // The length 2 cuts the three-byte array, and the prefix states what was written, not
         // what was passed.
         s.WriteBytes({9, 8, 7}, 2, true);
       },
       "02 00 09 08"},
      {"bytes with long prefix", -1, [](TQLXMemoryStream& s) { s.WriteBytes({9}); },
       "01 00 00 00 09"},
      {"text in a raw stream writes nothing", -1,
       [](TQLXMemoryStream& s) {
         // Not even a length prefix or padding is written, so the position stays at 0 as well.
         s.WriteString("abc");
         s.WriteFixedString("abc", 4);
         s.WriteWideString(u"abc");
       },
       ""},
      {"integers little-endian", -1,
       [](TQLXMemoryStream& s) {
         // 258 is 0x0102 and comes out as 02 01 00 00; -2 as a 16-bit value is FE FF.
         s.WriteInteger(258);
         s.WriteSmallInt(-2);
         s.WriteWord(0xABCD);
         s.WriteCardinal(0x80000001u);
       },
       "02 01 00 00 FE FF CD AB 01 00 00 80"},
      {"int64, currency, double", -1,
       [](TQLXMemoryStream& s) {
         // The currency value goes out as a plain 8-byte integer: 12345 is 0x3039, hence 39 30
         // first. The double 1.0 has only its two highest bytes set, so F0 3F comes last.
         s.WriteInt64(-2);
         s.WriteCurrency(12345);
         s.WriteDouble(1.0);
       },
       "FE FF FF FF FF FF FF FF 39 30 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"booleans and bytes", -1,
       [](TQLXMemoryStream& s) {
         s.WriteBoolean(true);
         s.WriteBoolean(false);
         s.WriteByte(0xFF);
       },
       "01 00 FF"},
      {"base class 32-bit writes", -1,
       [](TQLXMemoryStream& s) {
         s.WriteInt32(-1);
         s.WriteUInt32(7);
       },
       "FF FF FF FF 07 00 00 00"},
  };
  for (const auto& c : cases) {
    TQLXMemoryStream stream(c.charSet);
    c.write(stream);
    EXPECT_EQ(Hex(stream), c.bytes) << c.name;
    // Each write must leave the position just after its own bytes, or the next value would
    // overwrite them or leave a hole.
    EXPECT_EQ(stream.Position(), stream.Size()) << c.name;
  }
}

TEST(StreamFormat, TypedValuesAndTextsRoundTrip) {
  for (Int32 charSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    TQLXMemoryStream s(charSet);
    s.WriteByte(200);
    s.WriteBoolean(true);
    s.WriteSmallInt(-32768);
    s.WriteWord(65535);
    s.WriteInteger(-123456789);
    s.WriteCardinal(4000000000u);
    s.WriteInt64(-9000000000000000000LL);
    s.WriteDouble(-0.1);
    s.WriteCurrency(-15000);
    s.WriteString("", 0, 0, true);
    s.WriteString("caf\xE9");
    s.WriteFixedString("ab", 5);
    s.WriteBytes({1, 2, 3}, 0, true);
    s.WriteFixedBytes({4}, 3);
    // This condition must match the one on the reading side below; otherwise the wide text would
    // be left over or missing and the check of remaining bytes would fail.
    if (charSet == CHARSET_UNICODE) s.WriteWideString(u"\u0416x");

    // The stream stores no type marks, so the reads must follow the order of the writes exactly.
    s.SetPosition(0);
    EXPECT_EQ(s.ReadByte(), 200);
    EXPECT_TRUE(s.ReadBoolean());
    EXPECT_EQ(s.ReadSmallInt(), -32768);
    EXPECT_EQ(s.ReadWord(), 65535);
    EXPECT_EQ(s.ReadInteger(), -123456789);
    EXPECT_EQ(s.ReadCardinal(), 4000000000u);
    EXPECT_EQ(s.ReadInt64(), -9000000000000000000LL);
    EXPECT_EQ(s.ReadDouble(), -0.1);
    EXPECT_EQ(s.ReadCurrency(), -15000);
    // Starting with "x" proves that reading an empty text clears the variable and does not just
    // leave it alone.
    std::string text = "x";
    s.ReadString(text, true);
    EXPECT_EQ(text, "");
    s.ReadString(text);
    EXPECT_EQ(text, "caf\xE9");
    s.ReadFixedString(text, 5);
    // Padding is part of a fixed text: the three blanks come back and are not trimmed.
    EXPECT_EQ(text, "ab   ");
    TQLXBytes bytes;
    s.ReadBytes(bytes, true);
    EXPECT_EQ(bytes, (TQLXBytes{1, 2, 3}));
    s.ReadFixedBytes(bytes, 3);
    EXPECT_EQ(bytes, (TQLXBytes{4, 0, 0}));
    if (charSet == CHARSET_UNICODE) {
      std::u16string wide;
      s.ReadWideString(wide);
      EXPECT_EQ(wide, u"\u0416x");
    }
    EXPECT_EQ(s.GetRemaining(), 0) << charSet;
  }
}

// --- Positions and reads past the end ---------------------------------------

TEST(MemoryStream, PositionsClampButSeekDoesNot) {
  TQLXMemoryStream s(CHARSET_ANSI);
  s.WriteInteger(0x04030201);
  s.SetPosition(-5);
  EXPECT_EQ(s.Position(), 0);
  // SetPosition stops at the size, 4, whereas Seek goes 10 beyond it to 14. Reading there yields 0
  // without moving.
  s.SetPosition(s.Size() + 10);
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(s.Seek(10, SEEK_FROM_END), 14);
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.Position(), 14);
  // Writing at 14 in a 4-byte stream grows it to 15, and the ten bytes skipped over read as zero.
  s.WriteByte(0x7F);
  EXPECT_EQ(s.Size(), 15);
  EXPECT_EQ(Hex(s), "01 02 03 04 00 00 00 00 00 00 00 00 00 00 7F");
  EXPECT_EQ(s.Seek(-3, SEEK_FROM_CURRENT), 12);
  EXPECT_EQ(s.Seek(2, 9), 12);  // unknown origin leaves the position
}

TEST(MemoryStream, ReadsPastTheEndGiveZeroAndKeepThePosition) {
  TQLXMemoryStream s(CHARSET_ANSI);
  s.WriteFixedBytes({1, 2, 3, 4, 5, 6, 7}, 7);
  struct Read {
    const char* name;
    std::function<double(TQLXMemoryStream&)> read;
  };
  const Read reads[] = {
      {"ReadSmallInt", [](TQLXMemoryStream& t) { return double(t.ReadSmallInt()); }},
      {"ReadInteger", [](TQLXMemoryStream& t) { return double(t.ReadInteger()); }},
      {"ReadCardinal", [](TQLXMemoryStream& t) { return double(t.ReadCardinal()); }},
      {"ReadInt64", [](TQLXMemoryStream& t) { return double(t.ReadInt64()); }},
      {"ReadDouble", [](TQLXMemoryStream& t) { return t.ReadDouble(); }},
      {"ReadCurrency", [](TQLXMemoryStream& t) { return double(t.ReadCurrency()); }},
  };
  for (const auto& r : reads) {
    // One byte is less than even the smallest of these values needs. A read is all or nothing, so
    // the single byte is not consumed.
    s.SetPosition(6);  // one byte left
    EXPECT_EQ(r.read(s), 0) << r.name;
    EXPECT_EQ(s.Position(), 6) << r.name;
  }
  s.SetPosition(4);  // 3 left: no Int32
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(3);  // 4 left
  // Exactly four bytes remain, 04 05 06 07, and the lowest comes first.
  EXPECT_EQ(s.ReadInteger(), 0x07060504);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_EQ(s.ReadByte(), 0);
  EXPECT_FALSE(s.ReadBoolean());

  Int32 value = -1;
  s.SetPosition(4);
  // Unlike ReadInteger, this form tells a short read from a stored zero: it returns the 3 bytes
  // available but still sets the value to 0.
  EXPECT_EQ(s.ReadInt32(value), 3);  // the base-class form reports the short read
  EXPECT_EQ(value, 0);

  s.SetPosition(0);
  s.WriteByte(7);
  s.SetPosition(0);
  EXPECT_TRUE(s.ReadBoolean());  // any non-zero byte reads true
}

TEST(MemoryStream, NegativePositionTransfersNothing) {
  // Seek does not clamp, so a position before the start must not reach memory
  // before the buffer.
  TQLXMemoryStream s(CHARSET_ANSI);
  s.WriteInteger(42);
  // From position 4, ten back is -6. Each operation below must then do nothing: size, position and
  // the four bytes stay as they were.
  EXPECT_EQ(s.Seek(-10, SEEK_FROM_CURRENT), -6);
  UInt8 buffer[4] = {};
  EXPECT_EQ(s.Read(buffer, 4), 0);
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.Write(buffer, 4), 0);
  s.WriteInteger(1);
  s.WriteString("abc");
  s.Encrypt(0);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), -6);
  EXPECT_EQ(Hex(s), "2A 00 00 00");
}

// --- Size and capacity -------------------------------------------------------

TEST(MemoryStream, GrowsZeroFilledInGranularitySteps) {
  TQLXMemoryStream s(-1);
  s.SetSize(100);
  // 100 bytes are held in 104, the next multiple of 8.
  EXPECT_EQ(s.Capacity(), 104);
  s.SetPosition(0);
  // The fill with 0xAA marks all 100 bytes, so any that reappear after the cut to 10 and the
  // regrowth can be recognised.
  s.WriteFixedBytes(TQLXBytes(100, 0xAA), 100);
  s.SetSize(10);
  EXPECT_EQ(s.Capacity(), 104);  // no shrink without AllowShrink
  EXPECT_EQ(s.Position(), 10);
  s.SetSize(100);
  // Growth inside the old capacity never shows the stale bytes again.
  EXPECT_EQ(std::count(s.Memory() + 10, s.Memory() + 100, 0), 90);
  EXPECT_EQ(s.Memory()[9], 0xAA);

  s.SetGranularity(65536);
  s.SetSize(65537);
  EXPECT_EQ(s.Capacity(), 131072);
  s.SetAllowShrink(true);
  // Setting the capacity below the size cuts the size to 20. The capacity itself is still rounded
  // up to a whole step of 65536.
  s.SetCapacity(20);
  EXPECT_EQ(s.Capacity(), 65536);
  EXPECT_EQ(s.Size(), 20);
  s.Clear();
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Position(), 0);
}

// A growth for overwriting keeps the bytes held and sizes as SetSize does;
// what it left unwritten never shows through a later SetSize growth.
TEST(MemoryStream, GrowthForOverwriteKeepsTheBytesHeld) {
  TQLXMemoryStream s(-1);
  s.WriteInteger(0x01020304);
  // Only bytes 0 to 3 are compared afterwards, since the content of the added part is not promised
  // until the caller writes it.
  s.SetSizeForOverwrite(100);
  EXPECT_EQ(s.Size(), 100);
  EXPECT_EQ(s.Capacity(), 104);
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(TQLXBytes(s.Memory(), s.Memory() + 4), (TQLXBytes{4, 3, 2, 1}));
  // Stands in for whatever an overwriting caller leaves behind. After the cut to 2, the growth by
  // SetSize must show zeros in all 98 bytes that follow, the two old ones at 2 and 3 included.
  std::fill(s.Memory() + 4, s.Memory() + 100, UInt8{0xAA});
  s.SetSizeForOverwrite(2);
  EXPECT_EQ(s.Position(), 2);
  s.SetSize(100);
  EXPECT_EQ(std::count(s.Memory() + 2, s.Memory() + 100, 0), 98);
}

// Memory the caller keeps is written in place, never reallocated or freed
// (a heap checker or the sanitizer catches a free of it): a growth past it
// moves the bytes into the stream's own memory, and the caller's stay as
// they were at the move.
TEST(MemoryStream, ExternalMemoryIsUsedInPlaceAndLeftOnGrowth) {
  // Declared outside both blocks, because the stream only borrows this memory and must be gone
  // before it is.
  std::vector<UInt8> kept(16, 0xEE);
  {
    TQLXMemoryStream s(-1);
    s.UseExternalMemory(kept.data(), 16);
    EXPECT_EQ(s.Size(), 16);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_FALSE(s.OwnsMemory());
    s.WriteInteger(0x01020304);
    EXPECT_EQ(kept[0], 0x04);
    s.SetSize(8);  // within the room: still in place, the room's bytes kept
    s.SetSize(16);
    EXPECT_EQ(s.Memory(), kept.data());
    EXPECT_EQ(std::count(kept.begin() + 8, kept.end(), 0), 8);

    // 40 exceeds the room of 16, so the bytes move. Of the 32 zeros checked below, 8 were already
    // zeroed in the caller's memory and 24 are new.
    s.SetSize(40);
    EXPECT_TRUE(s.OwnsMemory());
    EXPECT_NE(s.Memory(), kept.data());
    EXPECT_EQ(Hex(s.Memory(), 8), "04 03 02 01 EE EE EE EE");
    EXPECT_EQ(std::count(s.Memory() + 8, s.Memory() + 40, 0), 32);
    // A write after the move has to land in the stream's own memory; the caller's first byte keeps
    // the 04 from before.
    s.SetPosition(0);
    s.WriteInteger(7);
    EXPECT_EQ(kept[0], 0x04);
  }
  {
    // Emptied, the stream lets the room go without freeing it and grows
    // into memory of its own.
    TQLXMemoryStream s(-1);
    s.UseExternalMemory(kept.data(), 16);
    s.Clear();
    EXPECT_EQ(s.Memory(), nullptr);
    s.SetSize(4);
    EXPECT_TRUE(s.OwnsMemory());
  }
}
TEST(MemoryStream, SizesBeyondTwoGigabytesAreRefusedNotTruncated) {
  TQLXMemoryStream s(-1);
  s.WriteInteger(5);
  // Cut down to 32 bits this size would be 0, and the call would seem to succeed while emptying
  // the stream.
  EXPECT_THROW(s.SetSize(Int64{1} << 32), std::bad_alloc);
  EXPECT_THROW(s.SetSize(-1), EQLXRuntimeError);
  // Four bytes from 0x7FFFFFFE would end at 0x80000002, past the largest signed 32-bit value. The
  // failed write must leave size and content alone.
  s.Seek(0x7FFFFFFE, SEEK_FROM_BEGINNING);
  EXPECT_THROW(s.WriteInteger(1), std::bad_alloc);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(Hex(s), "05 00 00 00");
}

TEST(MemoryStream, EmptyByteArrayStillGrowsAndAdvances) {
  TQLXMemoryStream s(-1);
  s.WriteByte(1);
  // An empty array is accepted for any count here: three zero bytes are written and the position
  // moves on. An array with content is checked, so offset 1 plus count 2 fails on two bytes.
  EXPECT_EQ(s.WriteFromBytes({}, 0, 3), 3);
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(Hex(s), "01 00 00 00");
  EXPECT_THROW(s.WriteFromBytes({1, 2}, 1, 2), EQLXRuntimeError);
}

// --- Corrupt and hostile counts ----------------------------------------------

TEST(MemoryStream, CorruptLengthPrefixesRaiseBeforeAllocating) {
  struct Case {
    const char* name;
    Int32 charSet;
    const char* image;  // bytes of the stream, hex
    std::function<void(TQLXMemoryStream&)> read;
  };
  auto readBytes = [](bool shortLength) {
    // The flag is captured by value because the returned function is called after the outer
    // parameter is gone.
    return [shortLength](TQLXMemoryStream& s) {
      TQLXBytes b;
      s.ReadBytes(b, shortLength);
    };
  };
  auto readText = [](bool shortLength) {
    return [shortLength](TQLXMemoryStream& s) {
      std::string t;
      s.ReadString(t, shortLength);
    };
  };
  auto readWide = [](TQLXMemoryStream& s) {
    std::u16string t;
    s.ReadWideString(t);
  };
  const Case cases[] = {
      {"huge byte count", -1, "FF FF FF 7F 01 02", readBytes(false)},
      {"short byte count one too many", -1, "03 00 01 02", readBytes(true)},
      {"text count beyond the stream", CHARSET_ANSI, "0A 00 61 62 63", readText(true)},
      {"huge text count", CHARSET_ANSI, "00 00 00 40 61", readText(false)},
      {"odd bytes for a unicode text", CHARSET_UNICODE, "03 00 00 00 61 00 62 00 63", readWide},
      {"unicode byte count past 32 bits", CHARSET_UNICODE, "00 00 00 40 61 00", readWide},
  };
  for (const auto& c : cases) {
    TQLXMemoryStream s(c.charSet);
    // Takes two hex digits at a time and steps over the blank between pairs. At the last pair p[2]
    // is the terminator, so the step of 2 ends the loop.
    for (const char* p = c.image; *p != 0; p += p[2] == ' ' ? 3 : 2) {
      s.WriteByte(static_cast<UInt8>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    s.SetPosition(0);
    // In each case the prefix asks for more than is left. For instance, 3 UTF-16 units need 6
    // bytes but 5 remain, and 0x40000000 units need 0x80000000 bytes, which a signed 32-bit count
    // cannot hold.
    try {
      c.read(s);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecFile) << c.name;
      EXPECT_NE(e.ErrorMsg().find("File manager error (Invalid length"), std::string::npos)
          << e.ErrorMsg();
    }
  }
}

TEST(MemoryStream, LengthPrefixesAtTheBoundary) {
  TQLXMemoryStream s(CHARSET_UNICODE);
  s.WriteWideString(u"ab", 0, 0, true);
  s.SetPosition(0);
  std::u16string wide;
  s.ReadWideString(wide, true);  // exactly what is left
  EXPECT_EQ(wide, u"ab");

  TQLXMemoryStream raw(-1);
  raw.WriteInteger(-5);
  raw.WriteByte(9);
  raw.SetPosition(0);
  // Starts non-empty so that the negative prefix is seen to clear it.
  TQLXBytes bytes{1};
  raw.ReadBytes(bytes);  // a negative prefix is an empty array
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(raw.Position(), 4);
  // One byte remains, too few for the four-byte prefix, so the position does not move past it.
  raw.ReadBytes(bytes);  // no whole prefix left: nothing read
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(raw.Position(), 4);

  // Fixed-width reads take what remains; a lone last byte is no UTF-16 unit
  // but is passed over.
  TQLXMemoryStream odd(CHARSET_UNICODE);
  odd.WriteFixedBytes({0x41, 0x00, 0x42}, 3);
  odd.SetPosition(0);
  // Asks for 10 units where three bytes remain: one whole unit, then a lone byte that is skipped,
  // leaving the position at 3.
  odd.ReadFixedWideString(wide, 10);
  EXPECT_EQ(wide, u"A");
  EXPECT_EQ(odd.Position(), 3);
}

// --- Block transfers and gaps --------------------------------------------------

TEST(MemoryStream, StreamToStreamTransfers) {
  TQLXMemoryStream source(-1);
  source.WriteFixedBytes(Pattern(10), 10);
  TQLXMemoryStream target(-1);
  target.WriteFixedBytes(TQLXBytes(50, 0xEE), 50);
  target.SetPosition(30);
  // A count of 0 means the whole source from its start, even though its position stands at 10. The
  // data goes to the start of the target, and the target's own position is kept.
  EXPECT_EQ(target.LoadFromStream(source, 0), 10);
  EXPECT_EQ(target.Size(), 50);
  EXPECT_EQ(target.Position(), 30);
  EXPECT_TRUE(std::equal(source.Memory(), source.Memory() + 10, target.Memory()));
  EXPECT_EQ(target.Memory()[10], 0xEE);

  // ReadFromStream fills in place and never grows.
  source.SetPosition(4);
  target.SetPosition(45);
  EXPECT_EQ(target.ReadFromStream(source, 0), 5);  // 5 left in target, 6 in source
  EXPECT_EQ(target.Size(), 50);
  EXPECT_EQ(target.Position(), 50);
  EXPECT_EQ(target.Memory()[45], source.Memory()[4]);

  VectorStream out;
  source.SetPosition(2);
  // CopyToStream starts at the current position, so 8 of 10 bytes go out and the position
  // advances. SaveToStream below starts at byte 0 and leaves the position where it was, which
  // makes 8 + 3 = 11 bytes in the output.
  EXPECT_EQ(source.CopyToStream(out, 0), 8);
  EXPECT_EQ(source.Position(), 10);
  EXPECT_EQ(source.SaveToStream(out, 3), 3);
  EXPECT_EQ(source.Position(), 10);
  ASSERT_EQ(out.Data().size(), 11u);
  EXPECT_EQ(out.Data()[0], source.Memory()[2]);
  EXPECT_EQ(out.Data()[8], source.Memory()[0]);

  // CopyFrom moves a large source in bounded chunks.
  VectorStream big(Pattern(200000));
  // With count 0 the copy must start from byte 0 in spite of this position. A count above 0, as in
  // the last copy, starts where the source stands.
  big.SetPosition(777);
  TQLXMemoryStream copy(-1);
  EXPECT_EQ(copy.CopyFrom(big, 0), 200000);
  EXPECT_EQ(big.Reads, 4);
  EXPECT_TRUE(std::equal(big.Data().begin(), big.Data().end(), copy.Memory()));
  copy.SetPosition(0);
  big.SetPosition(199990);
  EXPECT_EQ(copy.CopyFrom(big, 100), 10);  // a short source ends the copy
}

TEST(MemoryStream, GapsZeroFillAndCopyInto) {
  TQLXMemoryStream s(-1);
  s.WriteFixedBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12);
  s.SetPosition(2);
  // The first argument is the gap's width, the second the end of the moved part, exclusive. Bytes
  // 2 to 7 move up three places, over 08 09 0A; the gap itself keeps its old content until someone
  // writes it.
  s.OpenGap(3, 8);
  EXPECT_EQ(Hex(s), "00 01 02 03 04 02 03 04 05 06 07 0B");
  // The reverse move: bytes 5 to 10 go down to 2, and the three places freed at the end become
  // zero. Byte 11 lies outside the range and is untouched.
  s.CloseGap(3, 11);
  EXPECT_EQ(Hex(s), "00 01 02 03 04 05 06 07 00 00 00 0B");
  EXPECT_EQ(s.Position(), 2);

  TQLXMemoryStream target(-1);
  target.WriteFixedBytes({}, 6);
  target.SetPosition(1);
  // Copies bytes 2 to 5 of the source over bytes 1 to 4 of the target; neither position moves,
  // unlike ZeroFill below.
  s.CopyInto(target, 4);
  EXPECT_EQ(Hex(target), "00 02 03 04 05 00");
  EXPECT_EQ(target.Position(), 1);
  EXPECT_EQ(s.Position(), 2);

  s.ZeroFill(3);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(Hex(s), "00 01 00 00 00 05 06 07 00 00 00 0B");

  // These never grow the stream: a count past the end is refused, not written.
  EXPECT_THROW(s.ZeroFill(8), EQLXRuntimeError);
  EXPECT_THROW(s.OpenGap(4, 10), EQLXRuntimeError);
  EXPECT_THROW(s.CloseGap(2, 13), EQLXRuntimeError);
  // The source has 7 bytes left, but the target has room for only 5 from position 1. The same room
  // refuses the explicit count of 6 in the next call, where a count of 0 would be cut to fit.
  EXPECT_THROW(s.CopyInto(target, 6), EQLXRuntimeError);
  EXPECT_THROW(target.ReadFromStream(s, 6), EQLXRuntimeError);
  EXPECT_EQ(s.Size(), 12);
}

// --- CRC-32 ---------------------------------------------------------------------

TEST(CrcStream, KnownValuesForMemoryAndChunkedStreams) {
  const std::string digits = "123456789";
  TQLXMemoryStream memory(-1);
  // No bytes leave the register at its starting value, all ones. The result is returned without
  // the final inversion of common CRC-32: for these digits the usual value is 0xCBF43926, whose
  // complement is 0x340BC6D9.
  EXPECT_EQ(memory.CalculateCRC32(0), 0xFFFFFFFFu);
  memory.Write(digits.data(), 9);
  EXPECT_EQ(memory.CalculateCRC32(0), 0x340BC6D9u);

  VectorStream plain(TQLXBytes(digits.begin(), digits.end()));
  // The sum covers the whole stream from its start wherever the position is, and the position is
  // put back afterwards.
  plain.SetPosition(5);
  EXPECT_EQ(plain.CalculateCRC32(0), 0x340BC6D9u);
  EXPECT_EQ(plain.GetPosition(), 5);
  EXPECT_EQ(VectorStream().CalculateCRC32(0), 0xFFFFFFFFu);

  // Over 64 KB the base class reads in chunks; the register must carry over.
  const TQLXBytes big = Pattern(200000);
  VectorStream chunked(big);
  chunked.SetPosition(123);
  EXPECT_EQ(chunked.CalculateCRC32(0), 0xC1E615DCu);
  // 200000 bytes take three full reads of 65536 and one of 3392.
  EXPECT_EQ(chunked.Reads, 4);
  EXPECT_EQ(chunked.CalculateCRC32(70001), 0xEBA86666u);
  EXPECT_EQ(chunked.GetPosition(), 123);
  TQLXMemoryStream bigMemory(-1);
  bigMemory.WriteFixedBytes(big, 200000);
  EXPECT_EQ(bigMemory.CalculateCRC32(0), 0xC1E615DCu);
  // The same value as for the chunked stream, though that one stood at 123 and this one at its
  // end: a given count also runs from the start.
  EXPECT_EQ(bigMemory.CalculateCRC32(70001), 0xEBA86666u);
}

TEST(CrcStream, StreamShorterThanItsSizeEnds) {
  VectorStream liar(Pattern(100));
  // The stream now reports 1000100 bytes but delivers 100. The loop must stop when a read returns
  // nothing, and the sum must cover only the bytes received.
  liar.ClaimedExtra = 1000000;
  TQLXMemoryStream honest(-1);
  honest.WriteFixedBytes(Pattern(100), 100);
  EXPECT_EQ(liar.CalculateCRC32(0), honest.CalculateCRC32(0));
}

}  // namespace
}  // namespace qlx
