// File accesses of an ordinary user for a scope, for tests of files whose
// permission bits refuse writing: the bits do not bind the superuser, and
// tests may run as the superuser. Linux checks a thread's file accesses
// against its file-system user ID; while that names another user, the
// superuser's file privileges are set aside too, and both come back when it
// is set back.
//
// Files and folders on the way to them must let other users search and read
// them as the test needs. Thread safety: affects the calling thread only.
#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

namespace qlx::testing {

class UnprivilegedFileAccess {
 public:
  UnprivilegedFileAccess() {
    if (::geteuid() != 0) return;  // the bits bind already
    previous_ = ::setfsuid(kNobody);
    // setfsuid answers the ID before the call: a second call tells whether
    // the first one took.
    switched_ = ::setfsuid(kNobody) == static_cast<int>(kNobody);
  }
  ~UnprivilegedFileAccess() {
    if (switched_) ::setfsuid(static_cast<uid_t>(previous_));
  }
  UnprivilegedFileAccess(const UnprivilegedFileAccess&) = delete;
  UnprivilegedFileAccess& operator=(const UnprivilegedFileAccess&) = delete;

  // False when the superuser could not set its privileges aside: permission
  // bits then refuse it nothing.
  bool BitsBind() const { return switched_ || ::geteuid() != 0; }

 private:
  static constexpr uid_t kNobody = 65534;
  int previous_ = 0;
  bool switched_ = false;
};

}  // namespace qlx::testing
