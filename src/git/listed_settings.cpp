/*
 * Answers questions about settings from the text of one listing, and carries that listing over to
 * a handle with settings of its own. The lookups go through read_config_entries and return an
 * absent value where the listing cannot settle the matter. In the other direction, listed_entry
 * rewrites each "-c" setting as a listed entry, listing_on appends them, and keep_listed_settings
 * stores the result in the memo.
 */
#include "git/listed_settings.h"

#include <system_error>
#include <vector>

#include "git/config_entries.h"
#include "git/memo.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

// Whether the folder holds files git reads remotes from besides the
// settings; a folder that cannot be read may.
bool holds_old_remote_files(const std::filesystem::path& folder) {
  // Without this, an empty folder would make the names below relative to the process's current
  // folder.
  if (folder.empty()) return false;
  for (std::string_view name : {"remotes", "branches"}) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder / name, error);
    if (error) {
      if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) return true;
      continue;
    }
    // An existing but empty folder holds no remotes, so it does not count.
    if (entries != std::filesystem::directory_iterator()) return true;
  }
  return false;
}

// The entry git lists for "-c key=value": section and name in lower case,
// the subsection as given.
std::string listed_entry(std::string_view setting) {
  std::size_t equals = setting.find('=');
  std::string_view key = setting.substr(0, equals);
  std::size_t first = key.find('.');
  std::size_t last = key.rfind('.');
  std::string listed;
  if (first == std::string_view::npos) {
    listed = text::ascii_lower(key);
  } else {
    // For "Remote.Origin.URL=x" the dots are at 6 and 13, giving "remote" + ".Origin" + ".url",
    // then a line feed and "x". With a single dot, first equals last and the middle part is empty.
    listed = text::ascii_lower(key.substr(0, first)) + std::string(key.substr(first, last - first)) +
             text::ascii_lower(key.substr(last));
  }
  // A setting without "=" gets no line feed, which is how the listing tells a key without a value
  // from one with an empty value.
  if (equals != std::string_view::npos) listed += "\n" + std::string(setting.substr(equals + 1));
  return listed;
}

}  // namespace

std::optional<std::optional<std::string>> listed_path(std::string_view listing, std::string_view key) {
  std::optional<ConfigEntry> last;
  for (ConfigEntry& entry : read_config_entries(listing)) {
    // Later entries override earlier ones, so the search runs to the end.
    if (entry.key == key) last = std::move(entry);
  }
  // The inner optional is empty here: the key is known to be unset, unlike the outer nullopt,
  // which sends the caller to git.
  if (!last) return std::optional<std::string>();
  if (!last->value) return std::nullopt;
  std::string_view value = text::trim_end(*last->value);
  if (value.empty() || value.starts_with('~') || value.starts_with("%(") || value.starts_with(":(")) {
    return std::nullopt;
  }
  return std::optional<std::string>(std::string(value));
}

std::optional<bool> listed_remote(std::string_view listing, std::string_view remote,
                                  const std::filesystem::path& git_folder,
                                  const std::filesystem::path& common_git_folder) {
  if (remote.empty() || remote.starts_with('/')) return std::nullopt;
  if (holds_old_remote_files(git_folder) || holds_old_remote_files(common_git_folder)) return std::nullopt;
  constexpr std::string_view kSection = "remote.";
  for (const ConfigEntry& entry : read_config_entries(listing)) {
    if (!entry.key.starts_with(kSection)) continue;
    std::string_view rest = std::string_view(entry.key).substr(kSection.size());
    // The last dot ends the name, since names may hold dots: "remote.a.b.url" belongs to "a.b".
    // "remote.pushdefault" has no dot left and names no remote.
    std::size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos && rest.substr(0, dot) == remote) return true;
  }
  return false;
}

std::string listing_on(const Git& git, std::string_view listing) {
  std::string text(listing);
  for (const std::string& setting : git.own_settings()) {
    text += listed_entry(setting);
    // With "-z" each entry ends in NUL, so the listing passed in must end in one too, or its last
    // entry would run into the first added.
    text += '\0';
  }
  return text;
}

void keep_listed_settings(const Git& git, std::string_view listing) {
  Memo* memo = git.memo();
  const std::vector<std::string> args = {"config", "-z", "--list"};
  // An answer already kept stays as it is.
  if (!memo || memo->answer(args)) return;
  memo->keep(args, process::Captured{listing_on(git, listing), {}, 0, false});
}

}  // namespace tarnel::git
