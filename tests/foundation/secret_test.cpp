#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qlxos.h"
#include "qlxsecret.h"

namespace qlx {
namespace {

// A secret must not reach text by any implicit or explicit conversion, nor a
// stream.
template <typename T>
concept Streamable = requires(std::ostream& os, const T& value) { os << value; };
static_assert(!std::is_convertible_v<TQLXSecretText, std::string>);
static_assert(!std::is_constructible_v<std::string, TQLXSecretText>);
static_assert(!std::is_convertible_v<TQLXSecretText, std::string_view>);
static_assert(!std::is_constructible_v<std::string_view, TQLXSecretText>);
static_assert(!Streamable<TQLXSecretText>);
static_assert(Streamable<std::string>);  // the check itself can succeed
// Plain text becomes a secret only on purpose.
static_assert(!std::is_convertible_v<std::string, TQLXSecretText>);

struct EqualityCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(SecretText, EqualsExactIgnoresOnlyTrailingBlanks) {
  const EqualityCase cases[] = {
      {"Secret", "Secret", true},
      {"Secret", "Secret   ", true},
      {"Secret  ", "Secret", true},
      {"Secret", "secret", false},      // letter case counts
      {"Secret", "Secre", false},       // shorter, no blanks to pad
      {"Secre", "Secret", false},
      {"Secret", "SecretX", false},     // a longer text differing only at its end
      {"Secret", " Secret", false},     // leading blanks count
      {"Sec ret", "Secret", false},
      {"Secret", "Secret\t", false},    // only blanks are trailing padding
      {"Xecret", "Secret", false},      // first byte differs
      {"", "", true},
      {"", "   ", true},
      {"", "a", false},
      {"a", "", false},
      {"\xE9t\xE9", "\xC9T\xC9", false},  // code-page bytes, case still counts
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.a + "' vs '" + c.b + "'");
    const TQLXSecretText a(c.a);
    const TQLXSecretText b(c.b);
    EXPECT_EQ(a.EqualsExact(b), c.equal);
    EXPECT_EQ(a.EqualsExact(std::string_view(c.b)), c.equal);
    EXPECT_EQ(b.EqualsExact(a), c.equal);
  }
}

TEST(SecretText, EmbeddedZeroBytesAreCompared) {
  const TQLXSecretText a(std::string_view("ab\0c", 4));
  EXPECT_TRUE(a.EqualsExact(std::string_view("ab\0c", 4)));
  EXPECT_FALSE(a.EqualsExact(std::string_view("ab\0d", 4)));
  EXPECT_FALSE(a.EqualsExact("ab"));
  EXPECT_EQ(a.Length(), 4);
}

TEST(SecretText, CopyMoveAssignAndClearKeepTheRightBytes) {
  TQLXSecretText secret("first");
  TQLXSecretText copy(secret);
  EXPECT_EQ(copy.Reveal(), "first");

  secret.Assign("second, longer");
  EXPECT_EQ(secret.Reveal(), "second, longer");
  EXPECT_EQ(copy.Reveal(), "first");

  // Assigning a view of its own bytes keeps them.
  secret.Assign(secret.Reveal().substr(0, 6));
  EXPECT_EQ(secret.Reveal(), "second");

  TQLXSecretText moved(std::move(secret));
  EXPECT_EQ(moved.Reveal(), "second");
  EXPECT_TRUE(secret.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty

  copy = moved;
  EXPECT_EQ(copy.Reveal(), "second");
  copy = std::move(moved);
  EXPECT_EQ(copy.Reveal(), "second");
  EXPECT_TRUE(moved.IsEmpty());  // NOLINT(bugprone-use-after-move)

  copy.Clear();
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(copy.Length(), 0);
  EXPECT_TRUE(copy.EqualsExact(""));
}

TEST(SecureZero, ZeroesExactlyTheGivenRange) {
  char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  platform::SecureZero(buffer + 2, 4);
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string("ab\0\0\0\0gh", 8));
  platform::SecureZero(nullptr, 0);  // nothing to wipe is fine
}

}  // namespace
}  // namespace qlx
