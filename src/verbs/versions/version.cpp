#include "verbs/versions/version.h"

#include <algorithm>

#include "text/text.h"

namespace tarnel::verbs::versions {
namespace {

constexpr std::size_t kShortIdLength = 7;

std::vector<Version> with_origin(std::vector<Version> commits, Origin origin) {
  for (Version& version : commits) {
    version.origin = origin;
    version.short_id = short_id(version.id);
  }
  return commits;
}

}  // namespace

std::string short_id(std::string_view id) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < kShortIdLength && at < id.size(); ++count) at += text::char_at(id, at).length;
  return std::string(id.substr(0, at));
}

void sort_newest_first(std::vector<Version>& versions) {
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Version& a, const Version& b) { return a.time > b.time; });
}

std::vector<Version> as_saves(std::vector<Version> commits) { return with_origin(std::move(commits), Origin::Saved); }

std::vector<Version> as_ships(std::vector<Version> commits) { return with_origin(std::move(commits), Origin::Shipped); }

std::optional<std::string> describe_version_time(const std::optional<Version>& version) {
  if (!version) return std::nullopt;
  switch (version->origin) {
    case Origin::Saved:
      return "when it was saved " + text::ago(version->time);
    case Origin::Theirs:
      return "in " + version->person + "'s \"" + version->work + "\"";
    case Origin::Shipped:
      return "in \"" + version->work + "\", which " + version->person + " shipped " + text::ago(version->time);
    default:
      return "in this folder";
  }
}

}  // namespace tarnel::verbs::versions
