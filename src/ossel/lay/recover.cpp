#include "ossel/lay/recover.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "hosted/busy.h"
#include "ossel/lay/moving.h"
#include "platform/file_status.h"
#include "platform/processes.h"

namespace tarnel::ossel {
namespace {

// The files of `.tarnel` that a lay writes through a temporary name.
constexpr std::array<std::string_view, 4> kLaidThroughTemp = {"file", "journal", "moving",
                                                              "journal-before"};

// The process id in a temporary name ".<base>.<pid>.<counter>.<random>.tmp"
// of one of those files; nothing for any other name.
std::optional<pid_t> writer_of(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kEnd.size());
  for (int part = 0; part < 2; ++part) {  // the random number, then the counter
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, dot);
  }
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (std::ranges::find(kLaidThroughTemp, rest.substr(0, dot)) == kLaidThroughTemp.end())
    return std::nullopt;
  const std::string_view digits = rest.substr(dot + 1);
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  auto listing = platform::FolderListing::open(folder);
  if (!listing) return names;
  for (auto next = listing->next(); next && !next->empty(); next = listing->next())
    names.emplace_back(*next);
  return names;
}

}  // namespace

void remove_dead_temp_files(const Ossel& ossel) {
  const std::filesystem::path state = ossel.folder() / ".tarnel";
  for (const std::string& name : names_in(state)) {
    const std::optional<pid_t> writer = writer_of(name);
    if (!writer || *writer == ::getpid() || platform::process_exists(*writer)) continue;
    std::error_code ignored;
    std::filesystem::remove(state / name, ignored);
  }
}

TarnelResult<void> recover_from_cut_lay(Ossel& ossel, Journal& journal,
                                        const cas::Hash32& tip_root) {
  remove_dead_temp_files(ossel);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(Moving::path(ossel), error)))
    return {};
  const std::optional<Moving> record = read_state_file(ossel);
  if (!record || hosted::lay_was_finished(journal.base(), tip_root, record->from, record->to)) {
    Moving::clear(ossel);
    return {};
  }
  return ossel.roll_back(journal, *record);
}

}  // namespace tarnel::ossel
