// A little-endian byte builder for exact stream-form expectations, shared by
// the store tests and the catalog's column and index tests.
#pragma once

#include <string>

#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx::test_bytes {

// Appends fields in their stream form: integers little-endian, Booleans one
// byte, strings as an Int32 count and one byte per character.
struct Bytes {
  TQLXBytes data;
  Bytes& I32(Int32 v) { return Little(static_cast<UInt32>(v), 4); }
  Bytes& I64(Int64 v) { return Little(static_cast<UInt64>(v), 8); }
  Bytes& B(bool v) {
    data.push_back(v ? 1 : 0);
    return *this;
  }
  Bytes& S(const std::string& s) {
    I32(static_cast<Int32>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Append(const TQLXBytes& more) {
    data.insert(data.end(), more.begin(), more.end());
    return *this;
  }

 private:
  Bytes& Little(UInt64 v, int width) {
    for (int i = 0; i < width; ++i) data.push_back(static_cast<UInt8>(v >> (8 * i)));
    return *this;
  }
};

// The bytes a memory stream holds.
inline TQLXBytes ImageOf(const TQLXMemoryStream& stream) {
  return TQLXBytes(stream.Memory(), stream.Memory() + stream.Size());
}

}  // namespace qlx::test_bytes
