#include "git/large_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

#include "git/settings.h"
#include "platform/file_io.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

std::atomic<bool> g_lfs_installed{false};

constexpr std::string_view kAttributesFile = ".gitattributes";

// Package managers in the order they are looked for, with their command.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPackageManagers = {{
    {"brew", "brew install git-lfs"},
    {"apt-get", "sudo apt-get install git-lfs"},
    {"dnf", "sudo dnf install git-lfs"},
    {"pacman", "sudo pacman -S git-lfs"},
    {"zypper", "sudo zypper install git-lfs"},
}};

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool line_marks_large(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = line.substr(std::min(line.size(), line.find_first_not_of(" \t\f\v\r")));
  if (line.starts_with('#')) return false;
  std::vector<std::string_view> words = words_of(line);
  return std::find(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                   "filter=lfs") != words.end();
}

bool text_marks_large(std::string_view text) {
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    if (line_marks_large(text.substr(0, feed))) return true;
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return false;
}

bool is_program_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

TarnelResult<bool> marks_large(const Git& git, const std::filesystem::path& game_folder) {
  auto listed = git.zlist({"ls-files", "-z", "--", ":(glob)**/" + std::string(kAttributesFile)});
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (std::find(listed->begin(), listed->end(), kAttributesFile) == listed->end()) {
    listed->emplace_back(kAttributesFile);
  }
  for (const std::string& file : *listed) {
    auto bytes = platform::read_file(game_folder / file);
    if (!bytes) continue;
    if (text_marks_large(text::utf8_lossy(*bytes))) return true;
  }
  return false;
}

TarnelResult<bool> lfs_installed(const Git& git) {
  if (g_lfs_installed.load()) return true;
  auto output = git.run_watched({"lfs", "version"}, {}, nullptr);
  if (!output) return std::unexpected(std::move(output.error()));
  if (output->ok) g_lfs_installed.store(true);
  return output->ok;
}

std::string lfs_install_hint() {
  const char* path = std::getenv("PATH");
  if (path) {
    std::vector<std::string_view> folders;
    std::string_view rest = path;
    for (;;) {
      std::size_t colon = rest.find(':');
      folders.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    for (const auto& [program, command] : kPackageManagers) {
      for (std::string_view folder : folders) {
        if (is_program_file(std::filesystem::path(folder) / program)) {
          return "Install it with: " + std::string(command);
        }
      }
    }
  }
  return "Install it from " + std::string(kGitLfsHomePage);
}

TarnelError git_lfs_missing_error(std::string_view message) {
  return TarnelError(std::string(message))
      .hint(lfs_install_hint())
      .hint("Nothing else needs setting up. Then run this again.")
      .kind(ErrorKind::NoGitLfs);
}

void forget_lfs_installed() { g_lfs_installed.store(false); }

}  // namespace tarnel::git
