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
using Rules = std::vector<Rule>;

std::atomic<const Rules*> current{nullptr};

// Every set of rules ever published stays alive: a thread may still be
// turning a path by one that was replaced. Rules are set a few times in a
// process.
std::mutex& RulesMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::vector<std::unique_ptr<Rules>>& Published() {
  static auto* published = new std::vector<std::unique_ptr<Rules>>;
  return *published;
}

void Publish(std::unique_ptr<Rules> rules) {
  current.store(rules.get(), std::memory_order_release);
  Published().push_back(std::move(rules));
}

// Whether the rule's folder is path or holds it.
bool Under(const Rule& rule, const std::string& path) {
  const std::string& folder = rule.Folder;
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

bool ReachFolderThrough(const std::string& folder, int fd) {
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty() || name == "/" || fd < 0) return false;
  Rule rule{name, "/proc/self/fd/" + std::to_string(fd)};
  struct stat held {};
  struct stat through {};
  if (::fstat(fd, &held) != 0 || !S_ISDIR(held.st_mode) || ::stat(rule.Through.c_str(), &through) != 0 ||
      through.st_dev != held.st_dev || through.st_ino != held.st_ino)
    return false;
  std::lock_guard<std::mutex> guard(RulesMutex());
  auto rules = std::make_unique<Rules>();
  if (const Rules* before = current.load(std::memory_order_acquire); before != nullptr)
    for (const Rule& kept : *before)
      if (kept.Folder != name) rules->push_back(kept);
  rules->push_back(std::move(rule));
  Publish(std::move(rules));
  return true;
}

void StopReachingFolder() {
  std::lock_guard<std::mutex> guard(RulesMutex());
  current.store(nullptr, std::memory_order_release);
}

std::string ReachedPath(const std::string& path) { return ReachedName(path).c_str(); }

ReachedName::ReachedName(const std::string& path) : path_(path) {
  const Rules* rules = current.load(std::memory_order_acquire);
  if (rules == nullptr) return;
  // The longest name that holds path: a folder reached under another.
  const Rule* chosen = nullptr;
  for (const Rule& rule : *rules)
    if (Under(rule, path) && (chosen == nullptr || rule.Folder.size() > chosen->Folder.size())) chosen = &rule;
  if (chosen == nullptr) return;
  turned_ = chosen->Through + path.substr(chosen->Folder.size());
  reached_ = true;
}

}  // namespace qlx::platform
