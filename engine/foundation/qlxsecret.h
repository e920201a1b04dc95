// A password or key held as engine text (code-page bytes) that does not leak:
// it has no stream operator and no conversion to text, so it cannot end up in
// a message, a log line or a formatted string by accident; the bytes are
// handed on only through the explicit Reveal. Its buffer is wiped whenever
// the secret is destroyed, reassigned or cleared, and equality is tested in
// time that depends only on the longer length, never on where the texts first
// differ.
//
// Not thread-safe; a const secret may be read from several threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "qlxtypes.h"

namespace qlx {

class TQLXSecretText {
 public:
  TQLXSecretText() = default;
  explicit TQLXSecretText(std::string_view text);
  TQLXSecretText(const TQLXSecretText& other);
  // The source is left empty; no copy of the bytes stays behind.
  TQLXSecretText(TQLXSecretText&& other) noexcept;
  TQLXSecretText& operator=(const TQLXSecretText& other);
  TQLXSecretText& operator=(TQLXSecretText&& other) noexcept;
  ~TQLXSecretText();

  // Wipes the old bytes, then keeps a copy of text.
  void Assign(std::string_view text);
  // Wipes the bytes and leaves the secret empty.
  void Clear();

  bool IsEmpty() const { return size_ == 0; }
  Int32 Length() const { return static_cast<Int32>(size_); }
  // The bytes themselves, for the few places that must pass them on (a digest,
  // a stream writer). Valid until the secret changes or is destroyed.
  std::string_view Reveal() const { return {data_.get(), size_}; }

  // Equal with letter case, trailing blanks ignored (the password rule), in
  // constant time for a given longer length.
  bool EqualsExact(const TQLXSecretText& other) const;
  bool EqualsExact(std::string_view text) const;

 private:
  void Wipe() noexcept;

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

}  // namespace qlx
