/*
 * Compresses and uncompresses the bytes of one memory stream into another in zlib format. Both
 * directions read the source from its current position and hand the codec a sink, which appends
 * each piece of output at the target's position and enlarges the target as needed. Failures leave
 * as engine exceptions, one error code for compressing and one for uncompressing, with a short
 * detail text. The source position moves only after the codec has succeeded, while pieces already
 * written to the target stay there.
 */
#include "qlxcompressmgr.h"

#include <algorithm>
#include <limits>
#include <string>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstream.h"
#include "qlxstring.h"
#include "qlxzlib.h"

namespace qlx {

namespace {

// Stream sizes and positions are narrowed to Int32 below, so this is the largest end a write may
// reach.
constexpr Int64 MAX_STREAM_SIZE = std::numeric_limits<Int32>::max();

// Zlib stream header (RFC 1950): method 8 (deflate) in the low nibble of the
// first byte, log2(window) - 8 in its high nibble; the two bytes read
// big-endian are a multiple of 31; bit 5 of the second byte asks for a preset
// dictionary. Checked here so that the method is judged before the check sum.
constexpr UInt8 ZLIB_METHOD_DEFLATE = 8;
// The largest window is 2^(7 + 8) = 32768 bytes.
constexpr UInt8 ZLIB_MAX_WINDOW_INFO = 7;
constexpr UInt8 ZLIB_PRESET_DICTIONARY = 0x20;

// Only called for a failed inflate, so None shares the general text with StreamState. The switch
// has no default, which lets a compiler warn when a new enumerator is left out.
const char* InflateErrorDetail(platform::ZlibInflateError error) {
  using E = platform::ZlibInflateError;
  switch (error) {
    case E::Truncated:
      return "Buffer error";
    case E::BadHeader:
      return "Incorrect header check";
    case E::InvalidBlockType:
      return "Invalid block type";
    case E::InvalidStoredLengths:
      return "Invalid stored block lengths";
    case E::TooManySymbols:
      return "Too many length or distance symbols";
    case E::InvalidRepeat:
      return "Invalid bit length repeat";
    case E::InvalidCodeSet:
      return "Data error";
    case E::InvalidLiteralCode:
      return "Invalid literal/length code";
    case E::InvalidDistanceCode:
      return "Invalid distance code";
    case E::DistanceTooFarBack:
      return "Data error";
    case E::DataCheck:
      return "Incorrect data check";
    case E::StreamState:
    case E::None:
      break;
  }
  return "Stream error";
}

// Appends a piece of output at Target's position. Capacity grows
// geometrically so that many small pieces do not copy the buffer each time;
// a stream cannot pass 2 GB, which fail() reports as an engine error.
template <typename Fail>
void WritePiece(TQLXMemoryStream& target, const UInt8* data, std::size_t count, Fail fail) {
  // Added in 64 bits, so the sum cannot wrap before it is compared with the limit. The callers'
  // fail() throws; if it returned, the casts below would cut the size short.
  const Int64 end = static_cast<Int64>(target.Position()) + static_cast<Int64>(count);
  if (end > MAX_STREAM_SIZE) fail();
  if (end > target.Capacity()) {
    // Leave room for the stream's rounding to its granularity.
    const Int64 limit = MAX_STREAM_SIZE - target.Granularity();
    // With capacity 1000, an end of 1100 grows the buffer to 1500, and an end of 4000 to exactly
    // 4000. Near 2 GB the growth stops at limit, but a larger end still wins.
    const Int64 grown = std::min<Int64>(limit, Int64{target.Capacity()} * 3 / 2);
    target.SetCapacity(static_cast<Int32>(std::max(end, grown)));
  }
  target.Write(data, static_cast<Int32>(count));
}

}  // namespace

TQLXCompressionManager::TQLXCompressionManager()
    : deflater_(std::make_unique<platform::ZlibDeflater>()),
      inflater_(std::make_unique<platform::ZlibInflater>()) {}

TQLXCompressionManager::~TQLXCompressionManager() = default;

void TQLXCompressionManager::SetCompressionLevel(Int32 level) {
  // Tested before the store, so a refused level leaves the earlier one in force.
  if (level < 0 || level > 9) RaiseCompressError("Invalid compression level");
  compressionLevel_ = level;
}

void TQLXCompressionManager::RaiseCompressError(const std::string& detail) {
  throw EQLXException(ecCompress,
                      FormatText("An error occurred while compressing data (%s)", {detail}));
}

void TQLXCompressionManager::RaiseDecompressError(const std::string& detail) {
  throw EQLXException(ecDecompress,
                      FormatText("An error occurred while uncompressing data (%s)", {detail}));
}

void TQLXCompressionManager::DoProgress(Int32 done, Int32 total) {
  if (onProgress_) onProgress_(done, total);
}

void TQLXCompressionManager::Compress(TQLXMemoryStream& source, TQLXMemoryStream& target) {
  // A position past the end is pulled back to Size, which makes the input empty instead of giving
  // a negative count.
  const Int32 start = std::clamp(source.Position(), 0, source.Size());
  const UInt8* data = source.Memory() == nullptr ? nullptr : source.Memory() + start;
  const auto sink = [&](const UInt8* piece, std::size_t count) {
    WritePiece(target, piece, count, [this] { RaiseCompressError("Memory error"); });
  };
  if (!deflater_->Deflate(compressionLevel_, data, static_cast<std::size_t>(source.Size() - start),
                          sink)) {
    RaiseCompressError("Invalid compression level");
  }
  source.SetPosition(source.Size());
}

void TQLXCompressionManager::Decompress(TQLXMemoryStream& source, TQLXMemoryStream& target,
                                        Int64 maxOutput) {
  const Int32 start = std::clamp(source.Position(), 0, source.Size());
  const UInt8* data = source.Memory() == nullptr ? nullptr : source.Memory() + start;
  const std::size_t count = static_cast<std::size_t>(source.Size() - start);

  // Input too short for a check skips it and is left to the inflater to judge.
  if (count >= 1) {
    if ((data[0] & 0x0F) != ZLIB_METHOD_DEFLATE) RaiseDecompressError("Unknown compression method");
    if ((data[0] >> 4) > ZLIB_MAX_WINDOW_INFO) RaiseDecompressError("Invalid window size");
  }
  if (count >= 2) {
    // For example 0x78 0x9C reads as 30876 = 31 * 996 and passes; its method is 8, its window
    // value 7 and its dictionary bit clear.
    if (((data[0] << 8) | data[1]) % 31 != 0) RaiseDecompressError("Incorrect header check");
    if ((data[1] & ZLIB_PRESET_DICTIONARY) != 0) RaiseDecompressError("Missing dictionary");
  }

  const auto sink = [&](const UInt8* piece, std::size_t pieceCount) {
    // Tested before the piece is written, so the target never passes maxOutput; a negative value
    // means no limit. The count includes what lies before the target's starting position: at
    // position 900 with maxOutput 1000, a piece of 200 is refused.
    if (maxOutput >= 0 &&
        static_cast<Int64>(target.Position()) + static_cast<Int64>(pieceCount) > maxOutput)
      RaiseDecompressError(FormatText("The data inflates beyond %s bytes", {std::to_string(maxOutput)}));
    WritePiece(target, piece, pieceCount, [this] { RaiseDecompressError("Memory error"); });
  };
  const platform::ZlibInflater::Result result = inflater_->Inflate(data, count, sink);
  if (result.Error != platform::ZlibInflateError::None) {
    RaiseDecompressError(InflateErrorDetail(result.Error));
  }
  // Stops just behind the bytes the inflater used, not at the end of the source, so data following
  // the compressed stream can be read next.
  source.SetPosition(start + static_cast<Int64>(result.Consumed));
}

}  // namespace qlx
