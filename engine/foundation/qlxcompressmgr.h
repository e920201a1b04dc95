// The compression manager: compresses and decompresses memory streams in the
// zlib stream format (2-byte header, deflate data, Adler-32 trailer) at a
// level from 0 to 9 (6 after construction).
//
// One per session; not thread-safe: the deflate and inflate working state is
// created with the manager and reused by every call. The streams are used only
// for the duration of a call. Callers position them: Source at the first byte
// to read, Target where the output goes (usually an empty stream).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qlxerrorcodes.h"
#include "qlxtypes.h"

namespace qlx {

namespace platform {
class ZlibDeflater;
class ZlibInflater;
}  // namespace platform

class TQLXMemoryStream;

constexpr Int32 DEFAULT_COMPRESSION_LEVEL = 6;

using TQLXCompressionProgressEvent = std::function<void(Int32, Int32)>;

class TQLXCompressionManager {
 public:
  TQLXCompressionManager();
  virtual ~TQLXCompressionManager();
  TQLXCompressionManager(const TQLXCompressionManager&) = delete;
  TQLXCompressionManager& operator=(const TQLXCompressionManager&) = delete;

  Int32 CompressionLevel() const { return compressionLevel_; }
  // A level outside 0..9 raises error 1200 and keeps the previous level.
  void SetCompressionLevel(Int32 level);

  const TQLXCompressionProgressEvent& OnProgress() const { return onProgress_; }
  void SetOnProgress(TQLXCompressionProgressEvent handler) { onProgress_ = std::move(handler); }

  // Writes one zlib stream of Source's bytes from its position to its end at
  // Target's position. Source ends at its end, Target after the stream.
  void Compress(TQLXMemoryStream& source, TQLXMemoryStream& target);
  // Reads one zlib stream from Source's position and writes the inflated
  // bytes at Target's position; Source ends after the stream. A corrupt or
  // truncated stream raises error 1201; Target keeps what was inflated before.
  // maxOutput (when 0 or more): a stream that would inflate past that many
  // bytes of Target raises 1201 before the bytes are stored.
  void Decompress(TQLXMemoryStream& source, TQLXMemoryStream& target, Int64 maxOutput = -1);

  // Overrides must raise.
  [[noreturn]] virtual void RaiseCompressError(const std::string& detail);
  [[noreturn]] virtual void RaiseDecompressError(const std::string& detail);
  // Calls OnProgress when set.
  virtual void DoProgress(Int32 done, Int32 total);

 private:
  Int32 compressionLevel_ = DEFAULT_COMPRESSION_LEVEL;
  std::unique_ptr<platform::ZlibDeflater> deflater_;
  std::unique_ptr<platform::ZlibInflater> inflater_;
  TQLXCompressionProgressEvent onProgress_;
};

}  // namespace qlx
