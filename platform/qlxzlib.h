// Deflate and inflate in the zlib stream format (RFC 1950 around RFC 1951
// data): 15 window bits, memory level 8, default strategy. The only place that
// talks to the zlib library for compression.
//
// Each object owns its working state from construction to destruction and
// reuses it for every stream. Not thread-safe: one call at a time per object.
// Output is handed to a sink in pieces of at most ZLIB_CHUNK_SIZE bytes, so
// nothing here allocates in proportion to the data. Out of memory raises
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace qlx::platform {

constexpr std::size_t ZLIB_CHUNK_SIZE = 64 * 1024;

// Receives a piece of output; may raise to stop the work.
using ZlibSink = std::function<void(const std::uint8_t* data, std::size_t count)>;

class ZlibDeflater {
 public:
  ZlibDeflater();
  ~ZlibDeflater();
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;

  // Writes one complete zlib stream of the count bytes at data, at level 0..9.
  // Returns false only when zlib refuses its arguments (an invalid level).
  bool Deflate(int level, const std::uint8_t* data, std::size_t count, const ZlibSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Why inflation stopped short of a complete, checked stream.
enum class ZlibInflateError {
  None,
  Truncated,  // the input ended before the stream did
  BadHeader,  // header rejected (method, window, check, dictionary)
  InvalidBlockType,
  InvalidStoredLengths,
  TooManySymbols,  // more than 286 literal/length or 30 distance codes
  InvalidRepeat,   // bit-length repeat with nothing before or past the end
  InvalidCodeSet,  // code lengths that make no valid Huffman code
  InvalidLiteralCode,
  InvalidDistanceCode,
  DistanceTooFarBack,
  DataCheck,    // Adler-32 of the output differs from the trailer
  StreamState,  // the inflater reached an impossible state
};

class ZlibInflater {
 public:
  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  struct Result {
    ZlibInflateError Error = ZlibInflateError::None;
    std::size_t Consumed = 0;  // input bytes used, up to the end of the stream
  };
  // Inflates one zlib stream from the count bytes at data. Output produced
  // before a fault has already reached the sink.
  Result Inflate(const std::uint8_t* data, std::size_t count, const ZlibSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qlx::platform
