// Binary streams: the abstract 64-bit TQLXStream and TQLXMemoryStream, the
// growable buffer in which every stored format of the engine is built.
//
// Encodings (binding for every file format): multi-byte numbers little-endian,
// Booleans one byte (1/0, any non-zero reads true), texts as a 16-bit unsigned
// or 32-bit signed count of characters in the stream's character set followed
// by the characters (one byte per ANSI character, one little-endian UTF-16 unit
// per Unicode character), no terminator. Fixed texts are blank-padded and fixed
// byte fields zero-padded. A memory stream grows zero-filled.
//
// Reads past the end are not errors: typed reads give 0 and keep the position,
// block and fixed-width reads give what remains. A count or length prefix read
// from the stream that promises more than the stream still holds is corrupt
// input and raises an engine error (code ecFile) before anything is
// allocated or copied.
//
// A stream belongs to one thread at a time; there is no locking inside.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "qlxdigest.h"
#include "qlxerrorcodes.h"
#include "qlxtypes.h"

namespace qlx {

// Seek origins.
constexpr Int32 SEEK_FROM_BEGINNING = 0;
constexpr Int32 SEEK_FROM_CURRENT = 1;
constexpr Int32 SEEK_FROM_END = 2;

// Largest step in which stream-to-stream copies and CRCs move data.
constexpr Int32 STREAM_COPY_CHUNK = 65536;

class TQLXStream {
 public:
  TQLXStream() = default;
  virtual ~TQLXStream() = default;
  TQLXStream(const TQLXStream&) = delete;
  TQLXStream& operator=(const TQLXStream&) = delete;

  virtual Int64 GetPosition() const = 0;
  virtual void SetPosition(Int64 value) = 0;
  virtual Int64 GetSize() const = 0;
  virtual void SetSize(Int64 value) = 0;
  // CRC register (see platform/qlxcrc.h) of the first count bytes from offset 0;
  // count 0 is the whole stream. Reads in chunks of at most 64 KB and restores
  // the position afterwards, also when a read fails.
  virtual UInt32 CalculateCRC32(Int32 count);
  // Origin SEEK_FROM_BEGINNING, SEEK_FROM_CURRENT or SEEK_FROM_END; returns the new position.
  virtual Int64 Seek(Int64 offset, Int32 origin) = 0;
  // Reads up to count bytes into bytes[offset...]; returns the bytes read.
  // REQUIRES: offset + count lies within bytes.
  virtual Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) = 0;
  virtual Int32 Read(void* buffer, Int32 count) = 0;
  // 4 bytes little-endian; value is 0 unless all 4 were read. Return the bytes read.
  Int32 ReadInt32(Int32& value);
  Int32 ReadUInt32(UInt32& value);
  // Writes count bytes from bytes[offset...]; returns the bytes written.
  virtual Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) = 0;
  virtual Int32 Write(const void* buffer, Int32 count) = 0;
  Int32 WriteInt32(Int32 value);
  Int32 WriteUInt32(UInt32 value);
  // Copies count bytes (0: the whole source from its start) in chunks of at
  // most 64 KB; returns the bytes copied. Both positions advance.
  Int64 CopyFrom(TQLXStream& source, Int64 count);
};

// Puts a stream back at the position it had when the guard was made, on every
// way out of the scope (also when a read or write in it raises).
class TQLXStreamPositionGuard {
 public:
  explicit TQLXStreamPositionGuard(TQLXStream& stream)
      : stream_(stream), position_(stream.GetPosition()) {}
  ~TQLXStreamPositionGuard() { stream_.SetPosition(position_); }
  TQLXStreamPositionGuard(const TQLXStreamPositionGuard&) = delete;
  TQLXStreamPositionGuard& operator=(const TQLXStreamPositionGuard&) = delete;

 private:
  TQLXStream& stream_;
  Int64 position_;
};

class TQLXMemoryStream : public TQLXStream {
 public:
  // characterSet: CHARSET_ANSI, CHARSET_UNICODE, or anything else (-1) for a raw
  // byte buffer whose text operations do nothing.
  explicit TQLXMemoryStream(Int32 characterSet);
  ~TQLXMemoryStream() override;

  // TQLXStream.
  Int64 GetPosition() const override { return position_; }
  // Clamped to 0..Size; inline and final, as every row value's write sets it.
  void SetPosition(Int64 value) final {
    position_ = static_cast<Int32>(std::clamp<Int64>(value, 0, size_));
  }
  Int64 GetSize() const override { return size_; }
  // Grows zero-filled (through SetCapacity) or shrinks; the position is cut to
  // the new size. Every growth caused by a write comes through here.
  void SetSize(Int64 value) override;
  // SetSize, but the bytes a growth adds are left as memory had them: for a
  // buffer whose every new byte is written before any is read or stored.
  void SetSizeForOverwrite(Int64 value);
  UInt32 CalculateCRC32(Int32 count) override;
  Int64 Seek(Int64 offset, Int32 origin) override;  // no clamping
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Read(void* buffer, Int32 count) override;
  // An empty array copies nothing but still grows (zeros) and advances.
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Write(const void* buffer, Int32 count) override;

  // Fields.
  Int32 CharacterSet() const { return characterSet_; }
  UInt8* Memory() { return memory_; }
  const UInt8* Memory() const { return memory_; }
  bool OwnsMemory() const { return ownsMemory_; }
  Int32 Granularity() const { return granularity_; }
  void SetGranularity(Int32 value) { granularity_ = value > 0 ? value : 1; }
  Int32 Size() const { return size_; }
  Int32 Position() const { return position_; }
  Int32 Capacity() const { return capacity_; }
  bool AllowShrink() const { return allowShrink_; }
  // Set when a typed read (an integer, a Boolean, ...) found fewer bytes
  // than its width and answered 0: readers of a stored record test it once
  // at the end instead of after every field. Cleared by ClearReadPastEnd.
  bool ReadPastEnd() const { return readPastEnd_; }
  void ClearReadPastEnd() { readPastEnd_ = false; }
  void SetAllowShrink(bool value) { allowShrink_ = value; }
  // The cipher of Encrypt and Decrypt, keyed by SetEncryptionKey.
  TQLXBlowfish& Cipher();

  // Capacity in steps of Granularity; new bytes are zero. 0 frees the buffer.
  void SetCapacity(Int32 bytes);
  // Takes count bytes at memory, which the caller keeps alive as long as the
  // stream, as its bytes: size and capacity count, the position 0, nothing
  // allocated or freed. A growth past them moves the bytes into memory of
  // the stream's own. REQUIRES: the stream holds no memory yet.
  void UseExternalMemory(UInt8* memory, Int32 count);
  void Clear() { SetSize(0); }
  Int32 GetRemaining() const;
  // Grows the size (through SetSize) to Position + count when smaller.
  void EnsureSize(Int32 count);

  // Stream-to-stream transfers (count 0 as described on each).
  Int32 CopyToStream(TQLXStream& target, Int32 count);  // 0: the rest; advances
  Int32 SaveToStream(TQLXStream& target, Int32 count);  // from offset 0; 0: Size
  // Source's Read into the buffer at the position, never growing; 0: the
  // smaller of the bytes left in the source and in this stream. Advances.
  Int32 ReadFromStream(TQLXStream& source, Int32 count);
  // Source's Read into the buffer from offset 0, growing Size to count when
  // smaller; 0: the whole source from its start. The position stays.
  Int32 LoadFromStream(TQLXStream& source, Int32 count);
  // Bytes at this position into target's buffer at its position; 0: the rest.
  // Neither stream grows nor moves.
  void CopyInto(TQLXMemoryStream& target, Int32 count);
  // Zeroes count bytes (0: the rest) at the position and advances past them.
  void ZeroFill(Int32 count);
  // Moves the bytes Position..endOffset up by gapSize (overlap-safe).
  void OpenGap(Int32 gapSize, Int32 endOffset);
  // Moves the bytes Position+gapSize..endOffset down to Position and zeroes
  // the gapSize bytes ending at endOffset.
  void CloseGap(Int32 gapSize, Int32 endOffset);

  // Typed values: writes grow the stream; reads give 0 (false) and keep the
  // position when fewer bytes remain than the value's width.
  void WriteByte(UInt8 value) { WriteLE<UInt8>(value); }
  UInt8 ReadByte() { return ReadLE<UInt8>(); }
  void WriteBoolean(bool value) { WriteLE<UInt8>(value ? 1 : 0); }
  bool ReadBoolean() { return ReadLE<UInt8>() != 0; }
  void WriteSmallInt(Int16 value) { WriteLE<Int16>(value); }
  Int16 ReadSmallInt() { return ReadLE<Int16>(); }
  void WriteWord(UInt16 value) { WriteLE<UInt16>(value); }
  UInt16 ReadWord() { return ReadLE<UInt16>(); }
  virtual void WriteInteger(Int32 value) { WriteLE<Int32>(value); }
  virtual Int32 ReadInteger() { return ReadLE<Int32>(); }
  virtual void WriteCardinal(UInt32 value) { WriteLE<UInt32>(value); }
  virtual UInt32 ReadCardinal() { return ReadLE<UInt32>(); }
  void WriteInt64(Int64 value) { WriteLE<Int64>(value); }
  Int64 ReadInt64() { return ReadLE<Int64>(); }
  void WriteDouble(double value) { WriteLE<UInt64>(std::bit_cast<UInt64>(value)); }
  double ReadDouble() { return std::bit_cast<double>(ReadLE<UInt64>()); }
  // A currency is a 64-bit integer holding the value times 10,000.
  void WriteCurrency(Int64 value) { WriteLE<Int64>(value); }
  Int64 ReadCurrency() { return ReadLE<Int64>(); }

  // Byte arrays.
  // Exactly count bytes: the array's first bytes, then zeros.
  void WriteFixedBytes(const TQLXBytes& bytes, Int32 count);
  // The next count bytes, as many as the stream holds.
  void ReadFixedBytes(TQLXBytes& bytes, Int32 count);
  // Length prefix (16-bit word when shortLength, else 32-bit signed) and the
  // bytes; length 0 means the whole array. REQUIRES: length <= bytes.size().
  void WriteBytes(const TQLXBytes& bytes, Int32 length = 0, bool shortLength = false);
  // A negative prefix gives an empty array; a prefix beyond the bytes left raises.
  void ReadBytes(TQLXBytes& bytes, bool shortLength = false);

  // Texts, stored in the stream's character set; the caller's text is converted
  // under codePage (0: the system ANSI code page) when its form differs. Length
  // 0 means the whole text; a character is one byte (ANSI) or one UTF-16 unit.
  void WriteString(std::string_view text, Int32 length = 0, Int32 codePage = 0,
                   bool shortLength = false);
  void WriteAnsiString(std::string_view text, Int32 length = 0, Int32 codePage = 0,
                       bool shortLength = false);
  void WriteWideString(std::u16string_view text, Int32 length = 0, Int32 codePage = 0,
                       bool shortLength = false);
  // A prefix promising more characters than the bytes left raises.
  void ReadString(std::string& text, bool shortLength = false, Int32 codePage = 0);
  void ReadAnsiString(std::string& text, bool shortLength = false, Int32 codePage = 0);
  void ReadWideString(std::u16string& text, bool shortLength = false, Int32 codePage = 0);
  // Exactly count characters, cut or blank-padded; no prefix.
  void WriteFixedString(std::string_view text, Int32 count, Int32 codePage = 0);
  void WriteFixedAnsiString(std::string_view text, Int32 count, Int32 codePage = 0);
  void WriteFixedWideString(std::u16string_view text, Int32 count, Int32 codePage = 0);
  // count characters, as far as the stream holds them; trailing blanks stay.
  void ReadFixedString(std::string& text, Int32 count, Int32 codePage = 0);
  void ReadFixedAnsiString(std::string& text, Int32 count, Int32 codePage = 0);
  void ReadFixedWideString(std::u16string& text, Int32 count, Int32 codePage = 0);

  // Encryption: keys Cipher with the 16 digest bytes and the default vector.
  void SetEncryptionKey(const TQLXDigest& digest);
  // Whole 8-byte blocks of count bytes (0: the rest) at the position, in place,
  // in one CBC chain that starts at the vector on every call; a trailing part
  // under 8 bytes stays plain and the position stops before it.
  void Encrypt(Int32 count);
  void Decrypt(Int32 count);

 private:
  // What the bytes a growth adds hold.
  enum class TNewBytes : UInt8 { Zeroed, AsFound };
  void Resize(Int64 value, TNewBytes added);
  void Reserve(Int32 bytes, TNewBytes added);
  // Typed values work directly on the buffer; only growth leaves the inline path.
  template <typename T>
  void WriteLE(T value) {
    constexpr Int32 width = sizeof(T);
    if (position_ < 0) return;
    if (size_ - position_ < width) EnsureSize(width);
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(value);
    UInt8* p = memory_ + position_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &bits, width);
    } else {
      for (Int32 i = 0; i < width; ++i) p[i] = static_cast<UInt8>(bits >> (8 * i));
    }
    position_ += width;
  }
  template <typename T>
  T ReadLE() {
    constexpr Int32 width = sizeof(T);
    if (position_ < 0 || size_ - position_ < width) {
      readPastEnd_ = true;
      return 0;
    }
    using U = std::make_unsigned_t<T>;
    const UInt8* p = memory_ + position_;
    U bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&bits, p, width);
    } else {
      for (Int32 i = 0; i < width; ++i) bits |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    }
    position_ += width;
    return static_cast<T>(bits);
  }
  void WriteLengthPrefix(Int32 count, bool shortLength);
  // Reads a prefix and checks count * unitSize against the bytes left; -1 when
  // no prefix could be read, 0 for a negative prefix.
  Int32 ReadLengthPrefix(bool shortLength, Int32 unitSize);
  void WriteRaw(const void* data, Int32 count);
  void RunCipher(Int32 count, void (TQLXBlowfish::*blocksOperation)(UInt8*, Int32, Int32));
  void WriteFill(UInt8 value, Int32 count);

  Int32 characterSet_;
  UInt8* memory_ = nullptr;
  bool ownsMemory_ = true;
  bool readPastEnd_ = false;
  Int32 granularity_ = 8;
  Int32 size_ = 0;
  Int32 position_ = 0;
  Int32 capacity_ = 0;
  bool allowShrink_ = false;
  std::unique_ptr<TQLXBlowfish> cipher_;  // made on first use
};

}  // namespace qlx
