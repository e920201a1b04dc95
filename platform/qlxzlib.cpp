#include "qlxzlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace qlx::platform {

namespace {

constexpr int WINDOW_BITS = 15;
constexpr int MEMORY_LEVEL = 8;
constexpr int DEFAULT_LEVEL = 6;

[[noreturn]] void RaiseZlibFailure(int rc, const char* what) {
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  throw std::runtime_error(std::string("zlib ") + what + " failed (" + std::to_string(rc) + ")");
}

// Feeds at most UINT_MAX bytes at a time, since zlib counts in unsigned int.
void FeedInput(z_stream& z, const std::uint8_t*& next, std::size_t& remaining) {
  const std::size_t take = std::min<std::size_t>(remaining, UINT_MAX);
  z.next_in = const_cast<Bytef*>(next);
  z.avail_in = static_cast<uInt>(take);
  next += take;
  remaining -= take;
}

ZlibInflateError ClassifyDataError(const char* msg) {
  struct Entry {
    const char* text;
    ZlibInflateError error;
  };
  static const Entry kEntries[] = {
      {"incorrect header check", ZlibInflateError::BadHeader},
      {"unknown compression method", ZlibInflateError::BadHeader},
      {"invalid window size", ZlibInflateError::BadHeader},
      {"invalid block type", ZlibInflateError::InvalidBlockType},
      {"invalid stored block lengths", ZlibInflateError::InvalidStoredLengths},
      {"too many length or distance symbols", ZlibInflateError::TooManySymbols},
      {"invalid bit length repeat", ZlibInflateError::InvalidRepeat},
      {"invalid literal/length code", ZlibInflateError::InvalidLiteralCode},
      {"invalid distance code", ZlibInflateError::InvalidDistanceCode},
      {"invalid distance too far back", ZlibInflateError::DistanceTooFarBack},
      {"incorrect data check", ZlibInflateError::DataCheck},
  };
  if (msg != nullptr) {
    for (const Entry& entry : kEntries) {
      if (std::strcmp(msg, entry.text) == 0) return entry.error;
    }
  }
  // "invalid code lengths set", "invalid literal/lengths set",
  // "invalid distances set", "invalid code -- missing end-of-block".
  return ZlibInflateError::InvalidCodeSet;
}

}  // namespace

struct ZlibDeflater::State {
  z_stream z{};
  int level = DEFAULT_LEVEL;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(ZLIB_CHUNK_SIZE);
};

ZlibDeflater::ZlibDeflater() : state_(std::make_unique<State>()) {
  const int rc = deflateInit2(&state_->z, DEFAULT_LEVEL, Z_DEFLATED, WINDOW_BITS, MEMORY_LEVEL,
                              Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) RaiseZlibFailure(rc, "deflate initialisation");
}

ZlibDeflater::~ZlibDeflater() {
  deflateEnd(&state_->z);
}

bool ZlibDeflater::Deflate(int level, const std::uint8_t* data, std::size_t count,
                           const ZlibSink& sink) {
  if (level < 0 || level > 9) return false;
  z_stream& z = state_->z;
  int rc = deflateReset(&z);
  if (rc != Z_OK) RaiseZlibFailure(rc, "deflate reset");
  if (level != state_->level) {
    // Before any input, this only switches the parameters.
    rc = deflateParams(&z, level, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) RaiseZlibFailure(rc, "deflate parameters");
    state_->level = level;
  }
  std::uint8_t* out = state_->out.data();
  std::size_t remaining = count;
  do {
    FeedInput(z, data, remaining);
    const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out;
      z.avail_out = static_cast<uInt>(ZLIB_CHUNK_SIZE);
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) RaiseZlibFailure(rc, "deflate");
      const std::size_t produced = ZLIB_CHUNK_SIZE - z.avail_out;
      if (produced != 0) sink(out, produced);
    } while (z.avail_out == 0);
  } while (remaining != 0);
  if (rc != Z_STREAM_END) RaiseZlibFailure(rc, "deflate finish");
  return true;
}

struct ZlibInflater::State {
  z_stream z{};
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(ZLIB_CHUNK_SIZE);
};

ZlibInflater::ZlibInflater() : state_(std::make_unique<State>()) {
  const int rc = inflateInit2(&state_->z, WINDOW_BITS);
  if (rc != Z_OK) RaiseZlibFailure(rc, "inflate initialisation");
}

ZlibInflater::~ZlibInflater() {
  inflateEnd(&state_->z);
}

ZlibInflater::Result ZlibInflater::Inflate(const std::uint8_t* data, std::size_t count,
                                           const ZlibSink& sink) {
  z_stream& z = state_->z;
  int rc = inflateReset(&z);
  if (rc != Z_OK) RaiseZlibFailure(rc, "inflate reset");
  std::uint8_t* out = state_->out.data();
  std::size_t remaining = count;
  z.next_in = nullptr;
  z.avail_in = 0;
  Result result;
  for (;;) {
    if (z.avail_in == 0 && remaining != 0) FeedInput(z, data, remaining);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(ZLIB_CHUNK_SIZE);
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = ZLIB_CHUNK_SIZE - z.avail_out;
    if (produced != 0) sink(out, produced);
    result.Consumed = count - remaining - z.avail_in;
    switch (rc) {
      case Z_OK:
        continue;
      case Z_STREAM_END:
        return result;
      case Z_BUF_ERROR:
        // No progress was possible with a whole output chunk free: the input ran out.
        if (z.avail_in == 0 && remaining != 0) continue;
        result.Error =
            z.avail_in == 0 ? ZlibInflateError::Truncated : ZlibInflateError::StreamState;
        return result;
      case Z_NEED_DICT:
        result.Error = ZlibInflateError::BadHeader;
        return result;
      case Z_DATA_ERROR:
        result.Error = ClassifyDataError(z.msg);
        return result;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        result.Error = ZlibInflateError::StreamState;
        return result;
    }
  }
}

}  // namespace qlx::platform
