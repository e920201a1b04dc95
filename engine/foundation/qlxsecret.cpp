#include "qlxsecret.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qlxos.h"

namespace qlx {

namespace {

// Every byte of the longer text is visited, the shorter one read as padded
// with blanks: no early exit on a difference or on unequal lengths.
bool EqualsPaddedConstantTime(std::string_view a, std::string_view b) {
  const std::size_t length = std::max(a.size(), b.size());
  UInt8 difference = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto x = static_cast<UInt8>(i < a.size() ? a[i] : ' ');
    const auto y = static_cast<UInt8>(i < b.size() ? b[i] : ' ');
    difference |= static_cast<UInt8>(x ^ y);
  }
  return difference == 0;
}

}  // namespace

TQLXSecretText::TQLXSecretText(std::string_view text) {
  Assign(text);
}

TQLXSecretText::TQLXSecretText(const TQLXSecretText& other) {
  Assign(other.Reveal());
}

TQLXSecretText::TQLXSecretText(TQLXSecretText&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

TQLXSecretText& TQLXSecretText::operator=(const TQLXSecretText& other) {
  if (this != &other) Assign(other.Reveal());
  return *this;
}

TQLXSecretText& TQLXSecretText::operator=(TQLXSecretText&& other) noexcept {
  if (this != &other) {
    Wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TQLXSecretText::~TQLXSecretText() {
  Wipe();
}

void TQLXSecretText::Assign(std::string_view text) {
  // Copy first: text may be a view of this secret's own bytes.
  std::unique_ptr<char[]> copy;
  if (!text.empty()) {
    copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
  }
  Wipe();
  data_ = std::move(copy);
  size_ = text.size();
}

void TQLXSecretText::Clear() {
  Wipe();
}

void TQLXSecretText::Wipe() noexcept {
  platform::SecureZero(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool TQLXSecretText::EqualsExact(const TQLXSecretText& other) const {
  return EqualsPaddedConstantTime(Reveal(), other.Reveal());
}

bool TQLXSecretText::EqualsExact(std::string_view text) const {
  return EqualsPaddedConstantTime(Reveal(), text);
}

}  // namespace qlx
