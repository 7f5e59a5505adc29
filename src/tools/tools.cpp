#include "tools/tools.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/file_kind.h"
#include "platform/paths.h"
#include "text/text.h"

namespace tarnel::tools {
namespace {

#if defined(__APPLE__)
constexpr std::array<std::string_view, 2> kExtraFolders = {"/opt/homebrew/bin", "/usr/local/bin"};
#else
// Homebrew's Linux prefix plays the part of its Apple-silicon one.
constexpr std::array<std::string_view, 2> kExtraFolders = {"/home/linuxbrew/.linuxbrew/bin",
                                                           "/usr/local/bin"};
#endif

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

void add_unless_listed(std::vector<std::filesystem::path>& list,
                       const std::filesystem::path& path) {
  bool listed = std::any_of(list.begin(), list.end(), [&](const std::filesystem::path& known) {
    return platform::same_parts(known, path);
  });
  if (!listed) list.push_back(path);
}

}  // namespace

std::span<const std::string_view> extra_folders() {
  return kExtraFolders;
}

std::optional<std::filesystem::path> home() {
  if (auto chosen = environment("TARNEL_HOME"); chosen && !chosen->empty()) return *chosen;
  if (auto user = platform::user_home()) return *user / ".tarnel";
  return std::nullopt;
}

std::optional<std::filesystem::path> own_folder() {
  if (auto base = home()) return *base / "tools" / "bin";
  return std::nullopt;
}

std::vector<std::filesystem::path> path_entries() {
  std::vector<std::filesystem::path> entries;
  auto value = environment("PATH");
  if (!value) return entries;
  for (std::string_view entry : text::split(*value, ':')) entries.emplace_back(entry);
  return entries;
}

namespace {

std::vector<std::filesystem::path> listed_folders() {
  std::vector<std::filesystem::path> list = path_entries();
  for (std::string_view extra : kExtraFolders) add_unless_listed(list, extra);
  if (auto own = own_folder()) add_unless_listed(list, *own);
  return list;
}

std::string joined_folders(const std::vector<std::filesystem::path>& list) {
  std::string joined;
  bool first = true;
  for (const auto& folder : list) {
    if (folder.native().find(':') != std::string::npos) return environment("PATH").value_or("");
    if (!first) joined.push_back(':');
    joined += folder.native();
    first = false;
  }
  return joined;
}

// The folders and the search path as last listed, and the variables they
// were listed from, which are all they depend on: every git run asks for
// both, and listing them compares every entry with every other part by
// part.
struct Listed {
  std::optional<std::string> path, tarnel_home, home;
  std::vector<std::filesystem::path> folders;
  std::string search;
};

template <typename Take>
auto from_listed(Take take) {
  // Never destroyed: runs on other threads may still ask while the program exits.
  static std::mutex* const lock = new std::mutex;
  static std::optional<Listed>* const kept = new std::optional<Listed>;
  std::optional<std::string> path = environment("PATH"), tarnel_home = environment("TARNEL_HOME"),
                             home = environment("HOME");
  std::scoped_lock guard(*lock);
  if (!*kept || (*kept)->path != path || (*kept)->tarnel_home != tarnel_home || (*kept)->home != home) {
    std::vector<std::filesystem::path> list = listed_folders();
    std::string search = joined_folders(list);
    kept->emplace(Listed{std::move(path), std::move(tarnel_home), std::move(home), std::move(list), std::move(search)});
  }
  return take(**kept);
}

}  // namespace

std::vector<std::filesystem::path> folders() {
  return from_listed([](const Listed& listed) { return listed.folders; });
}

std::string search_path() {
  return from_listed([](const Listed& listed) { return listed.search; });
}

std::optional<std::filesystem::path> find(std::string_view name) {
  for (const auto& folder : folders()) {
    // An empty or relative entry names a folder relative to wherever the
    // caller stands, usually the game folder: a file there must never be run
    // as one of our tools.
    if (!folder.is_absolute()) continue;
    std::filesystem::path candidate = folder / std::string(name);
    if (platform::is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path git() {
  return find("git").value_or("git");
}

}  // namespace tarnel::tools
