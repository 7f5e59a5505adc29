/*
 * Shortens ids, orders versions by time, finds a version by its commit and puts where it came from
 * into words. A commit that listed_version does not find gives nothing, which
 * describe_version_time accepts and words as "then".
 */
#include "verbs/versions/version.h"

#include <algorithm>

#include "text/text.h"

namespace tarnel::verbs::versions {
namespace {

constexpr std::size_t kShortIdLength = 7;

}  // namespace

std::string short_id(std::string_view id) {
  std::size_t at = 0;
  // Steps by whole characters so that the cut does not split one; an id with fewer than seven
  // comes back whole.
  for (std::size_t count = 0; count < kShortIdLength && at < id.size(); ++count) at += text::char_at(id, at).length;
  return std::string(id.substr(0, at));
}

void sort_newest_first(std::vector<Version>& versions) {
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Version& a, const Version& b) { return a.when > b.when; });
}

std::optional<Version> listed_version(const History& history, std::string_view commit) {
  auto found = std::ranges::find(history.versions, commit, &Version::commit);
  if (found == history.versions.end()) return std::nullopt;
  return *found;
}

std::string describe_version_time(const std::optional<Version>& version) {
  if (!version) return "then";
  switch (version->kind) {
    case VersionKind::Saved:
      return "when it was saved " + text::ago(version->when);
    case VersionKind::Teammate:
      return "in " + version->author + "'s \"" + version->title + "\"";
    case VersionKind::Shipped:
      return "in \"" + version->title + "\", which " + version->author + " shipped " + text::ago(version->when);
    // Leaves the switch for the return below, the words for the folder itself.
    case VersionKind::Unsaved:
      break;
  }
  return "in this folder";
}

}  // namespace tarnel::verbs::versions
