#include "qlxfolderreach.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qlx::platform {
namespace {

struct Rule {
  std::string Folder;    // the name, without a trailing "/"
  std::string Through;   // "/proc/self/fd/<fd>"
};

std::atomic<const Rule*> current{nullptr};

// Every rule ever set stays alive: a thread may still be turning a path by
// one that was replaced. Rules are set once or twice in a process.
std::mutex& RulesMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::vector<std::unique_ptr<Rule>>& Rules() {
  static auto* rules = new std::vector<std::unique_ptr<Rule>>;
  return *rules;
}

// The part of path after the rule's folder ("" or starting with "/"), when
// the rule applies to it.
bool Under(const Rule& rule, const std::string& path, std::string::size_type& rest) {
  const std::string& folder = rule.Folder;
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() != folder.size() && path[folder.size()] != '/') return false;
  rest = folder.size();
  return true;
}

}  // namespace

bool ReachFolderThrough(const std::string& folder, int fd) {
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty() || name == "/" || fd < 0) return false;
  auto rule = std::make_unique<Rule>(Rule{name, "/proc/self/fd/" + std::to_string(fd)});
  struct stat held {};
  struct stat through {};
  if (::fstat(fd, &held) != 0 || !S_ISDIR(held.st_mode) || ::stat(rule->Through.c_str(), &through) != 0 ||
      through.st_dev != held.st_dev || through.st_ino != held.st_ino)
    return false;
  std::lock_guard<std::mutex> guard(RulesMutex());
  current.store(rule.get(), std::memory_order_release);
  Rules().push_back(std::move(rule));
  return true;
}

void StopReachingFolder() { current.store(nullptr, std::memory_order_release); }

std::string ReachedPath(const std::string& path) { return ReachedName(path).c_str(); }

ReachedName::ReachedName(const std::string& path) : path_(path) {
  const Rule* rule = current.load(std::memory_order_acquire);
  std::string::size_type rest = 0;
  if (rule == nullptr || !Under(*rule, path, rest)) return;
  turned_ = rule->Through + path.substr(rest);
  reached_ = true;
}

}  // namespace qlx::platform
