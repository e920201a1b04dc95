/*
 * Provides checksum, integer and copy routines that work on any stream, and a memory stream that
 * keeps numbers, byte arrays, texts and cipher blocks in one growable buffer. Data moves at the
 * current position: writes go through EnsureSize, Resize and Reserve to get room, while reads stop
 * at the end of the data. Growth may move the buffer, so a pointer into it is taken only
 * afterwards. Texts are stored in the form the stream's character set asks for; a call with the
 * other form converts and hands over to its counterpart. Encrypt and Decrypt share the cipher that
 * SetEncryptionKey sets up.
 */
#include "qlxstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "qlxcrc.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Size, capacity and position are Int32, so this is the largest stream they can describe.
constexpr Int64 MAX_STREAM_BYTES = std::numeric_limits<Int32>::max();

[[noreturn]] void RaiseCorruptLength(Int64 length, Int64 position, Int64 remaining) {
  throw EQLXException(
      ecFile,
      FormatText("File manager error (%s)",
                 {FormatText("Invalid length %s at stream position %s with %s bytes left",
                             {Int64ToStr(length), Int64ToStr(position), Int64ToStr(remaining)})}));
}

[[noreturn]] void RaiseArrayRange() {
  throw EQLXRuntimeError("Byte array range outside the array");
}

// Added in 64 bits, so an offset near the Int32 maximum cannot wrap past the test. A negative
// count is not tested here; the callers have already returned for it.
void CheckArrayRange(const TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (offset < 0 || static_cast<Int64>(offset) + count > static_cast<Int64>(bytes.size())) {
    RaiseArrayRange();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXStream

UInt32 TQLXStream::CalculateCRC32(Int32 count) {
  // The checksum starts at the beginning of the stream, not at the current position. A count of 0
  // takes the whole stream, and a count beyond the end is cut to the size.
  const Int64 size = GetSize();
  Int64 wanted = count == 0 ? size : std::min<Int64>(count, size);
  UInt32 crc = platform::CRC32_START;
  if (wanted <= 0) return crc;
  TQLXStreamPositionGuard restore(*this);
  SetPosition(0);
  // Serves only as a raw buffer that frees itself, so its character set plays no part.
  TQLXMemoryStream scratch(-1);
  scratch.SetCapacity(STREAM_COPY_CHUNK);
  UInt8* chunk = scratch.Memory();
  while (wanted > 0) {
    const Int32 step = static_cast<Int32>(std::min<Int64>(wanted, STREAM_COPY_CHUNK));
    const Int32 got = Read(chunk, step);
    if (got <= 0) break;  // a stream shorter than it claims must not loop forever
    crc = platform::UpdateCRC32(crc, chunk, static_cast<std::size_t>(got));
    wanted -= got;
  }
  return crc;
}

Int32 TQLXStream::ReadInt32(Int32& value) {
  UInt32 raw = 0;
  const Int32 got = ReadUInt32(raw);
  value = static_cast<Int32>(raw);
  return got;
}

// The bytes are put together lowest first, whatever the machine's own order: 78 56 34 12 (hex)
// reads as 0x12345678. A short read sets value to 0, so the returned count is the only way to tell
// it from a stored 0.
Int32 TQLXStream::ReadUInt32(UInt32& value) {
  TQLXBytes bytes(4);
  const Int32 got = ReadToBytes(bytes, 0, 4);
  value = got == 4 ? static_cast<UInt32>(bytes[0]) | static_cast<UInt32>(bytes[1]) << 8 |
                         static_cast<UInt32>(bytes[2]) << 16 | static_cast<UInt32>(bytes[3]) << 24
                   : 0;
  return got;
}

Int32 TQLXStream::WriteInt32(Int32 value) {
  return WriteUInt32(static_cast<UInt32>(value));
}

// The counterpart of ReadUInt32: 0x01020304 is stored as the bytes 04 03 02 01.
Int32 TQLXStream::WriteUInt32(UInt32 value) {
  const TQLXBytes bytes{static_cast<UInt8>(value), static_cast<UInt8>(value >> 8),
                        static_cast<UInt8>(value >> 16), static_cast<UInt8>(value >> 24)};
  return WriteFromBytes(bytes, 0, 4);
}

// A count of 0 copies the whole source from its beginning; any other count starts at the source's
// current position. This stream is written at its own position in both cases. The loop advances by
// the bytes read, while the result adds up what the writes report.
Int64 TQLXStream::CopyFrom(TQLXStream& source, Int64 count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  const Int32 chunk = static_cast<Int32>(std::min<Int64>(count, STREAM_COPY_CHUNK));
  TQLXBytes buffer(static_cast<std::size_t>(chunk));
  Int64 total = 0;
  Int64 copied = 0;
  while (copied < count) {
    const Int32 step = static_cast<Int32>(std::min<Int64>(chunk, count - copied));
    const Int32 got = source.ReadToBytes(buffer, 0, step);
    // The source ended before count bytes were read; what was copied so far stays.
    if (got <= 0) break;
    copied += got;
    total += WriteFromBytes(buffer, 0, got);
  }
  return total;
}

// ---------------------------------------------------------------------------
// TQLXMemoryStream: position, size and capacity

TQLXMemoryStream::TQLXMemoryStream(Int32 characterSet) : characterSet_(characterSet) {}

// Memory given through UseExternalMemory belongs to the caller and is not freed here.
TQLXMemoryStream::~TQLXMemoryStream() {
  if (ownsMemory_) std::free(memory_);
}

// Created at first use, so streams that never encrypt do not carry a cipher.
TQLXBlowfish& TQLXMemoryStream::Cipher() {
  if (!cipher_) cipher_ = std::make_unique<TQLXBlowfish>();
  return *cipher_;
}

// The position may end up past the end: with size 10, an offset of 5 from the end gives 15, where
// a read returns 0 and a write grows the stream. An unknown origin changes nothing.
Int64 TQLXMemoryStream::Seek(Int64 offset, Int32 origin) {
  Int64 target;
  switch (origin) {
    case SEEK_FROM_BEGINNING:
      target = offset;
      break;
    case SEEK_FROM_CURRENT:
      target = static_cast<Int64>(position_) + offset;
      break;
    case SEEK_FROM_END:
      target = static_cast<Int64>(size_) + offset;
      break;
    default:
      return position_;
  }
  // A memory stream never exceeds 2 GB, so a position outside 32 bits can
  // neither read nor write anything; keep it representable.
  position_ = static_cast<Int32>(std::clamp<Int64>(target, std::numeric_limits<Int32>::min(),
                                                   std::numeric_limits<Int32>::max()));
  return position_;
}

void TQLXMemoryStream::SetCapacity(Int32 bytes) { Reserve(bytes, TNewBytes::Zeroed); }

// The caller's memory is used in place and must stay valid as long as the stream uses it. Clearing
// ownsMemory_ keeps it from being freed or reallocated; when the stream has to grow, Reserve
// copies the bytes to a buffer of its own.
void TQLXMemoryStream::UseExternalMemory(UInt8* memory, Int32 count) {
  memory_ = memory;
  ownsMemory_ = false;
  capacity_ = count;
  size_ = count;
  position_ = 0;
}

// Capacity is rounded up to a multiple of granularity_: with 4096, a request for 5000 gives 8192.
// The rounding is done in 64 bits, so a request near the limit is caught by the test below instead
// of wrapping. A request of 0 releases the buffer.
void TQLXMemoryStream::Reserve(Int32 bytes, TNewBytes added) {
  const Int64 rounded =
      bytes % granularity_ == 0
          ? bytes
          : (static_cast<Int64>(bytes) / granularity_) * granularity_ + granularity_;
  if (rounded > MAX_STREAM_BYTES) throw std::bad_alloc();
  const Int32 r = static_cast<Int32>(rounded);
  if (r <= 0) {
    if (ownsMemory_) std::free(memory_);
    memory_ = nullptr;
    ownsMemory_ = true;
    capacity_ = 0;
    size_ = 0;
    position_ = std::min(position_, 0);
    return;
  }
  if (r > capacity_) {
    // Memory the stream does not own is copied, never handed to realloc.
    auto* grown = static_cast<UInt8*>(
        ownsMemory_ ? std::realloc(memory_, static_cast<std::size_t>(r))
                    : std::malloc(static_cast<std::size_t>(r)));
    // memory_ is replaced only after this test, so a failed allocation leaves the old buffer and
    // its capacity in use.
    if (grown == nullptr) throw std::bad_alloc();
    if (!ownsMemory_ && capacity_ > 0)
      std::memcpy(grown, memory_, static_cast<std::size_t>(capacity_));
    // Only the added part is cleared. With AsFound it holds arbitrary bytes, which the caller must
    // overwrite before reading them.
    if (added == TNewBytes::Zeroed)
      std::memset(grown + capacity_, 0, static_cast<std::size_t>(r - capacity_));
    memory_ = grown;
    ownsMemory_ = true;
    capacity_ = r;
  } else if (r < capacity_ && allowShrink_ && ownsMemory_) {
    auto* shrunk = static_cast<UInt8*>(std::realloc(memory_, static_cast<std::size_t>(r)));
    if (shrunk == nullptr) throw std::bad_alloc();
    memory_ = shrunk;
    capacity_ = r;
    // The smaller buffer may no longer hold all the data, so size and position are pulled back to
    // stay inside it.
    if (bytes < size_) size_ = bytes;
    if (position_ > size_) position_ = size_;
  }
}

void TQLXMemoryStream::SetSize(Int64 value) { Resize(value, TNewBytes::Zeroed); }

void TQLXMemoryStream::SetSizeForOverwrite(Int64 value) { Resize(value, TNewBytes::AsFound); }

// Reserve runs before the size is changed, because it may throw. The old capacity is noted first,
// as Reserve overwrites it and the clearing below depends on it.
void TQLXMemoryStream::Resize(Int64 value, TNewBytes added) {
  if (value == size_) return;
  if (value < 0) throw EQLXRuntimeError("Invalid memory stream size " + Int64ToStr(value));
  if (value > MAX_STREAM_BYTES) throw std::bad_alloc();
  const Int32 v = static_cast<Int32>(value);
  const Int32 oldSize = size_;
  const Int32 oldCapacity = capacity_;
  Reserve(v, added);
  // Bytes beyond the old size that were already allocated may hold stale data
  // from a larger past size: a stream always grows with zeros.
  if (added == TNewBytes::Zeroed && v > oldSize && memory_ != nullptr) {
    // Reserve has cleared what lies beyond the old capacity, so only the part before it is left.
    // Growing from size 10 and capacity 64 to size 100 clears bytes 10 to 63 here, and Reserve
    // clears from 64 on.
    const Int32 end = std::min(v, oldCapacity);
    if (end > oldSize) std::memset(memory_ + oldSize, 0, static_cast<std::size_t>(end - oldSize));
  }
  size_ = v;
  if (position_ > v) position_ = v;
}

// Gives 0 when the position is past the end, but more than the size when it is negative: position
// -5 in a stream of 10 gives 15. The transfers therefore test for a negative position separately.
Int32 TQLXMemoryStream::GetRemaining() const {
  return std::max(size_ - position_, 0);
}

// The new end is counted from the position, not from the old size. With size 10 and position 15, a
// count of 4 gives size 19, and the skipped bytes 10 to 14 are zero. Any pointer into the buffer
// taken earlier may be invalid after this call.
void TQLXMemoryStream::EnsureSize(Int32 count) {
  const Int64 end = static_cast<Int64>(position_) + count;
  if (size_ < end) SetSize(end);
}

// ---------------------------------------------------------------------------
// Block transfers

Int32 TQLXMemoryStream::Read(void* buffer, Int32 count) {
  if (count <= 0 || position_ < 0) return 0;
  const Int32 n = std::min(count, GetRemaining());
  if (n <= 0) return 0;
  std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

Int32 TQLXMemoryStream::ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (count <= 0 || position_ < 0) return 0;
  const Int32 n = std::min(count, GetRemaining());
  if (n <= 0) return 0;
  // The array is checked against n, the bytes really available, not against count: asking for 100
  // with 10 left needs room for only 10.
  CheckArrayRange(bytes, offset, n);
  std::memcpy(bytes.data() + offset, memory_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

// With null data the stream still grows and advances, and bytes already there keep their values.
// The data must not lie in this stream's own buffer, because EnsureSize may move it before the
// copy.
void TQLXMemoryStream::WriteRaw(const void* data, Int32 count) {
  if (count <= 0 || position_ < 0) return;
  EnsureSize(count);
  if (data != nullptr) std::memcpy(memory_ + position_, data, static_cast<std::size_t>(count));
  position_ += count;
}

void TQLXMemoryStream::WriteFill(UInt8 value, Int32 count) {
  if (count <= 0 || position_ < 0) return;
  EnsureSize(count);
  std::memset(memory_ + position_, value, static_cast<std::size_t>(count));
  position_ += count;
}

Int32 TQLXMemoryStream::Write(const void* buffer, Int32 count) {
  if (count <= 0 || position_ < 0) return 0;
  WriteRaw(buffer, count);
  return count;
}

Int32 TQLXMemoryStream::WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (count <= 0 || position_ < 0) return 0;
  if (bytes.empty()) {
    // Nothing to copy: the stream still grows (with zeros) and advances.
    EnsureSize(count);
    position_ += count;
    return count;
  }
  // Checked before anything is written, so a bad range leaves the stream as it was.
  CheckArrayRange(bytes, offset, count);
  WriteRaw(bytes.data() + offset, count);
  return count;
}

// Copies from the current position and advances by what the target reports as written.
// SaveToStream, in contrast, copies from the start and leaves the position alone.
Int32 TQLXMemoryStream::CopyToStream(TQLXStream& target, Int32 count) {
  if (count == 0) count = GetRemaining();
  count = std::min(count, GetRemaining());
  if (count <= 0 || position_ < 0) return 0;
  const Int32 written = target.Write(memory_ + position_, count);
  position_ += written;
  return written;
}

Int32 TQLXMemoryStream::SaveToStream(TQLXStream& target, Int32 count) {
  if (count == 0) count = size_;
  count = std::min(count, size_);
  if (count <= 0) return 0;
  return target.Write(memory_, count);
}

// Fills existing room only. With 100 bytes of room and 300 left in the source, a count of 0 reads
// 100, whereas an explicit count of 300 raises an error.
Int32 TQLXMemoryStream::ReadFromStream(TQLXStream& source, Int32 count) {
  const Int32 room = GetRemaining();
  if (count == 0) {
    const Int64 sourceLeft = source.GetSize() - source.GetPosition();
    count = static_cast<Int32>(std::clamp<Int64>(sourceLeft, 0, room));
  }
  if (count <= 0 || position_ < 0) return 0;
  if (count > room) RaiseArrayRange();  // this operation never grows the stream
  const Int32 got = source.Read(memory_ + position_, count);
  if (got > 0) position_ += got;
  return std::max(got, 0);
}

// Loads to the start of the buffer; the position is neither used nor moved. A count of 0 rewinds
// the source and takes all of it, any other count reads from where the source stands. A stream
// already larger than count keeps its size and its remaining bytes.
Int32 TQLXMemoryStream::LoadFromStream(TQLXStream& source, Int32 count) {
  if (count == 0) {
    source.SetPosition(0);
    const Int64 sourceSize = source.GetSize();
    if (sourceSize > MAX_STREAM_BYTES) throw std::bad_alloc();
    count = static_cast<Int32>(sourceSize);
  }
  if (count <= 0) return 0;
  if (size_ < count) SetSize(count);
  return std::max(source.Read(memory_, count), 0);
}

void TQLXMemoryStream::CopyInto(TQLXMemoryStream& target, Int32 count) {
  if (count == 0) count = GetRemaining();
  if (count <= 0) return;
  if (position_ < 0 || count > GetRemaining() || target.position_ < 0 ||
      count > target.GetRemaining()) {
    RaiseArrayRange();
  }
  // Neither position moves. The target may be this same stream, so the ranges may overlap, which
  // memmove allows and memcpy does not.
  std::memmove(target.memory_ + target.position_, memory_ + position_,
               static_cast<std::size_t>(count));
}

// Clears existing bytes and moves past them; a count beyond the end raises an error instead of
// growing the stream.
void TQLXMemoryStream::ZeroFill(Int32 count) {
  if (count == 0) count = GetRemaining();
  if (count <= 0) return;
  if (position_ < 0 || count > GetRemaining()) RaiseArrayRange();
  std::memset(memory_ + position_, 0, static_cast<std::size_t>(count));
  position_ += count;
}

// Shifts the bytes from the position up to endOffset by gapSize. With position 2, end 6 and gap 3,
// bytes 2 to 5 move to 5 to 8, so the size must already be at least 9. The gap is not cleared; the
// caller fills it.
void TQLXMemoryStream::OpenGap(Int32 gapSize, Int32 endOffset) {
  if (gapSize <= 0 || endOffset <= position_) return;
  if (position_ < 0 || static_cast<Int64>(endOffset) + gapSize > size_) RaiseArrayRange();
  std::memmove(memory_ + position_ + gapSize, memory_ + position_,
               static_cast<std::size_t>(endOffset - position_));
}

// The reverse of OpenGap: gapSize bytes at the position are dropped and the rest moves down. With
// position 2, gap 3 and end 9, bytes 5 to 8 move to 2 to 5, and the freed bytes 6 to 8 are
// cleared. The stream's size stays the same.
void TQLXMemoryStream::CloseGap(Int32 gapSize, Int32 endOffset) {
  if (gapSize <= 0) return;
  if (position_ < 0 || endOffset > size_ || static_cast<Int64>(position_) + gapSize > endOffset) {
    RaiseArrayRange();
  }
  const Int32 moved = endOffset - position_ - gapSize;
  std::memmove(memory_ + position_, memory_ + position_ + gapSize, static_cast<std::size_t>(moved));
  std::memset(memory_ + endOffset - gapSize, 0, static_cast<std::size_t>(gapSize));
}

// ---------------------------------------------------------------------------
// Byte arrays

void TQLXMemoryStream::WriteLengthPrefix(Int32 count, bool shortLength) {
  if (shortLength) {
    WriteWord(static_cast<UInt16>(count));
  } else {
    WriteInteger(count);
  }
}

// Returns -1, without moving, if not even the prefix fits in the remaining data, and 0 for a zero
// or negative count. The readers treat both as empty.
Int32 TQLXMemoryStream::ReadLengthPrefix(bool shortLength, Int32 unitSize) {
  const Int32 width = shortLength ? 2 : 4;
  if (position_ < 0 || GetRemaining() < width) return -1;
  const Int32 count = shortLength ? static_cast<Int32>(ReadWord()) : ReadInteger();
  if (count <= 0) return 0;
  // A stored count is checked against the data left before any caller allocates for it. A count of
  // 10 units of 2 bytes with 12 bytes left is 20 > 12 and raises an error that names the position
  // of the prefix itself.
  const Int64 bytes = static_cast<Int64>(count) * unitSize;
  if (bytes > GetRemaining()) RaiseCorruptLength(count, position_ - width, GetRemaining());
  return count;
}

// Writes exactly count bytes: an array of 3 with a count of 8 gives 3 bytes and 5 zeros. No length
// is stored, so the reader must pass the same count.
void TQLXMemoryStream::WriteFixedBytes(const TQLXBytes& bytes, Int32 count) {
  if (count <= 0) return;
  const Int32 have = static_cast<Int32>(std::min<std::size_t>(bytes.size(), count));
  WriteRaw(bytes.data(), have);
  WriteFill(0, count - have);
}

void TQLXMemoryStream::ReadFixedBytes(TQLXBytes& bytes, Int32 count) {
  const Int32 n = position_ < 0 ? 0 : std::clamp(count, 0, GetRemaining());
  // When nothing can be read, both ends are the buffer's start, so no pointer is formed from a
  // position outside the data.
  bytes.assign(memory_ + (n > 0 ? position_ : 0), memory_ + (n > 0 ? position_ + n : 0));
  position_ += n;
}

void TQLXMemoryStream::WriteBytes(const TQLXBytes& bytes, Int32 length, bool shortLength) {
  // A length of 0 stands for the whole array. The range is tested before the prefix is written, so
  // a refused call leaves no stray prefix.
  if (length == 0) length = static_cast<Int32>(bytes.size());
  if (length < 0 || static_cast<std::size_t>(length) > bytes.size()) RaiseArrayRange();
  WriteLengthPrefix(length, shortLength);
  WriteRaw(bytes.data(), length);
}

void TQLXMemoryStream::ReadBytes(TQLXBytes& bytes, bool shortLength) {
  const Int32 count = ReadLengthPrefix(shortLength, 1);
  if (count <= 0) {
    bytes.clear();
    return;
  }
  bytes.assign(memory_ + position_, memory_ + position_ + count);
  position_ += count;
}

// ---------------------------------------------------------------------------
// Texts

void TQLXMemoryStream::WriteString(std::string_view text, Int32 length, Int32 codePage,
                                   bool shortLength) {
  WriteAnsiString(text, length, codePage, shortLength);
}

void TQLXMemoryStream::WriteAnsiString(std::string_view text, Int32 length, Int32 codePage,
                                       bool shortLength) {
  if (characterSet_ == CHARSET_UNICODE) {
    // From here on, length counts characters of the converted text, not bytes of the original.
    WriteWideString(AnsiToWideText(text, codePage), length, codePage, shortLength);
    return;
  }
  if (characterSet_ != CHARSET_ANSI) return;
  const Int32 count = length == 0 ? static_cast<Int32>(text.size())
                                  : std::clamp<Int32>(length, 0, static_cast<Int32>(text.size()));
  WriteLengthPrefix(count, shortLength);
  WriteRaw(text.data(), count);
}

void TQLXMemoryStream::WriteWideString(std::u16string_view text, Int32 length, Int32 codePage,
                                       bool shortLength) {
  if (characterSet_ == CHARSET_ANSI) {
    WriteAnsiString(WideToAnsiText(text, codePage), length, codePage, shortLength);
    return;
  }
  if (characterSet_ != CHARSET_UNICODE) return;
  const Int32 count = length == 0 ? static_cast<Int32>(text.size())
                                  : std::clamp<Int32>(length, 0, static_cast<Int32>(text.size()));
  // Tested before the prefix is written, since the text takes two bytes for each unit counted. The
  // prefix holds the number of units: "AB" stores 2, followed by 4 bytes.
  if (static_cast<Int64>(count) * 2 > MAX_STREAM_BYTES) throw std::bad_alloc();
  WriteLengthPrefix(count, shortLength);
  if (count <= 0) return;
  EnsureSize(count * 2);
  UInt8* p = memory_ + position_;
  for (Int32 i = 0; i < count; ++i) {
    p[2 * i] = static_cast<UInt8>(text[i]);
    p[2 * i + 1] = static_cast<UInt8>(text[i] >> 8);
  }
  position_ += count * 2;
}

void TQLXMemoryStream::ReadString(std::string& text, bool shortLength, Int32 codePage) {
  ReadAnsiString(text, shortLength, codePage);
}

namespace {

// Low byte first, as WriteWideString stores it: the bytes AC 20 (hex) give U+20AC.
std::u16string WideFromBytes(const UInt8* p, Int32 count) {
  std::u16string text(static_cast<std::size_t>(count), u'\0');
  for (Int32 i = 0; i < count; ++i) {
    text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  }
  return text;
}

}  // namespace

void TQLXMemoryStream::ReadAnsiString(std::string& text, bool shortLength, Int32 codePage) {
  if (characterSet_ == CHARSET_UNICODE) {
    std::u16string wide;
    ReadWideString(wide, shortLength, codePage);
    text = WideToAnsiText(wide, codePage);
    return;
  }
  // Emptied before the tests, so an unhandled character set or a missing prefix yields an empty
  // text and not the caller's old one.
  text.clear();
  if (characterSet_ != CHARSET_ANSI) return;
  const Int32 count = ReadLengthPrefix(shortLength, 1);
  if (count <= 0) return;
  text.assign(reinterpret_cast<const char*>(memory_ + position_), static_cast<std::size_t>(count));
  position_ += count;
}

void TQLXMemoryStream::ReadWideString(std::u16string& text, bool shortLength, Int32 codePage) {
  if (characterSet_ == CHARSET_ANSI) {
    std::string ansi;
    ReadAnsiString(ansi, shortLength, codePage);
    text = AnsiToWideText(ansi, codePage);
    return;
  }
  text.clear();
  if (characterSet_ != CHARSET_UNICODE) return;
  // The prefix counts 16-bit units, so a unit size of 2 makes the check against the remaining
  // bytes correct.
  const Int32 count = ReadLengthPrefix(shortLength, 2);
  if (count <= 0) return;
  text = WideFromBytes(memory_ + position_, count);
  position_ += count * 2;
}

void TQLXMemoryStream::WriteFixedString(std::string_view text, Int32 count, Int32 codePage) {
  WriteFixedAnsiString(text, count, codePage);
}

// Longer text is cut and shorter text is padded with blanks, which the fixed readers do not strip.
// In a Unicode stream count means 16-bit units, so the field takes twice as many bytes.
void TQLXMemoryStream::WriteFixedAnsiString(std::string_view text, Int32 count, Int32 codePage) {
  if (characterSet_ == CHARSET_UNICODE) {
    WriteFixedWideString(AnsiToWideText(text, codePage), count, codePage);
    return;
  }
  if (characterSet_ != CHARSET_ANSI || count <= 0) return;
  const Int32 have = std::min<Int32>(count, static_cast<Int32>(text.size()));
  WriteRaw(text.data(), have);
  WriteFill(' ', count - have);
}

void TQLXMemoryStream::WriteFixedWideString(std::u16string_view text, Int32 count, Int32 codePage) {
  if (characterSet_ == CHARSET_ANSI) {
    WriteFixedAnsiString(WideToAnsiText(text, codePage), count, codePage);
    return;
  }
  if (characterSet_ != CHARSET_UNICODE || count <= 0) return;
  if (static_cast<Int64>(count) * 2 > MAX_STREAM_BYTES) throw std::bad_alloc();
  EnsureSize(count * 2);
  UInt8* p = memory_ + position_;
  const Int32 have = std::min<Int32>(count, static_cast<Int32>(text.size()));
  // With a count of 5, "ab" becomes a, b and three blanks, 10 bytes in all.
  for (Int32 i = 0; i < count; ++i) {
    const char16_t c = i < have ? text[i] : u' ';
    p[2 * i] = static_cast<UInt8>(c);
    p[2 * i + 1] = static_cast<UInt8>(c >> 8);
  }
  position_ += count * 2;
}

void TQLXMemoryStream::ReadFixedString(std::string& text, Int32 count, Int32 codePage) {
  ReadFixedAnsiString(text, count, codePage);
}

void TQLXMemoryStream::ReadFixedAnsiString(std::string& text, Int32 count, Int32 codePage) {
  if (characterSet_ == CHARSET_UNICODE) {
    std::u16string wide;
    ReadFixedWideString(wide, count, codePage);
    text = WideToAnsiText(wide, codePage);
    return;
  }
  text.clear();
  if (characterSet_ != CHARSET_ANSI || position_ < 0) return;
  // A field cut off by the end of the stream gives a shorter text, not an error.
  const Int32 n = std::clamp(count, 0, GetRemaining());
  text.assign(reinterpret_cast<const char*>(memory_ + position_), static_cast<std::size_t>(n));
  position_ += n;
}

void TQLXMemoryStream::ReadFixedWideString(std::u16string& text, Int32 count, Int32 codePage) {
  if (characterSet_ == CHARSET_ANSI) {
    std::string ansi;
    ReadFixedAnsiString(ansi, count, codePage);
    text = AnsiToWideText(ansi, codePage);
    return;
  }
  text.clear();
  if (characterSet_ != CHARSET_UNICODE || position_ < 0 || count <= 0) return;
  // A lone trailing byte is no character: it stays out of the text, but the
  // stream still moves past it.
  const Int64 wantedBytes = std::min<Int64>(static_cast<Int64>(count) * 2, GetRemaining());
  // With a count of 4 and 5 bytes left, wantedBytes is 5: the text gets 2 characters and the
  // position moves by 5.
  const Int32 chars = static_cast<Int32>(wantedBytes / 2);
  text = WideFromBytes(memory_ + position_, chars);
  position_ += static_cast<Int32>(wantedBytes);
}

// ---------------------------------------------------------------------------
// Encryption and CRC

void TQLXMemoryStream::SetEncryptionKey(const TQLXDigest& digest) {
  Cipher().Initialize(digest.Digest().data(), TQLXDigest::DIGEST_SIZE, nullptr);
}

void TQLXMemoryStream::Encrypt(Int32 count) {
  RunCipher(count, &TQLXBlowfish::EncryptBlocksCBC);
}

void TQLXMemoryStream::Decrypt(Int32 count) {
  RunCipher(count, &TQLXBlowfish::DecryptBlocksCBC);
}

// Works in place from the current position and on whole blocks only. With Blowfish's 8-byte
// blocks, a count of 20 handles 16 bytes; the last 4 stay unchanged and the position stops before
// them. As each call starts a new chain, data must be decrypted in the same portions in which it
// was encrypted.
void TQLXMemoryStream::RunCipher(Int32 count,
                                 void (TQLXBlowfish::*blocksOperation)(UInt8*, Int32, Int32)) {
  TQLXBlowfish& cipher = Cipher();
  // Every call is its own chain, also when it stops early.
  struct Reset {
    TQLXBlowfish& cipher;
    // Done in a destructor so that the early return and an exception reset the chain too.
    ~Reset() { cipher.ResetChain(); }
  } reset{cipher};
  if (count == 0) count = GetRemaining();
  if (position_ < 0) return;
  const Int32 blocks = std::clamp(count, 0, GetRemaining()) / TQLXBlowfish::BLOCK_SIZE;
  (cipher.*blocksOperation)(memory_, position_, blocks);
  position_ += blocks * TQLXBlowfish::BLOCK_SIZE;
}

// Reads the buffer directly, so neither the position nor a scratch copy is involved. A count of 0
// takes the whole stream, and a negative one takes no bytes.
UInt32 TQLXMemoryStream::CalculateCRC32(Int32 count) {
  const Int32 n = count == 0 ? size_ : std::clamp(count, 0, size_);
  return platform::UpdateCRC32(platform::CRC32_START, memory_, static_cast<std::size_t>(n));
}

}  // namespace qlx
