/*
 * Turns release records into JSON and back, with the checks made on the way in. Release::from_json
 * reads the channel, then hands each target of a known kind to Target::from_json, which checks
 * prefix, launch and arguments in turn. A failed check refuses the whole record, so a caller gets
 * a complete record or nothing. Members with a default, such as a missing prefix or public flag,
 * do not refuse it.
 */
#include "release/record.h"

#include <algorithm>

#include "release/plain_name.h"
#include "text/text.h"
#include "workspace/path_rules.h"

namespace tarnel::release {
namespace {

bool is_safe_path(std::string_view text) { return workspace::safe_path(text).has_value(); }

// The prefix as written, empty for no key or a value that is no text;
// nothing when a text breaks the rules.
std::optional<std::string> read_prefix(const Json* value) {
  const std::string* prefix = value ? value->if_string() : nullptr;
  if (prefix == nullptr || prefix->empty()) return std::string();
  // The path rules are put to the folder without its slash: for "win/" the text tested is "win".
  if (!prefix->ends_with('/') || !is_safe_path(std::string_view(*prefix).substr(0, prefix->size() - 1))) {
    return std::nullopt;
  }
  return *prefix;
}

std::optional<std::vector<std::string>> read_args(const Json* value) {
  const Json::Array* array = value ? value->if_array() : nullptr;
  // No arguments and a value that is no array both read as an empty list.
  if (array == nullptr) return std::vector<std::string>();
  if (array->size() > kMaxArgs) return std::nullopt;
  std::vector<std::string> args;
  std::size_t bytes = 0;
  for (const Json& element : *array) {
    const std::string* arg = element.if_string();
    // A zero byte would cut an argument short wherever it is handled as a C string.
    if (arg == nullptr || arg->find('\0') != std::string::npos) return std::nullopt;
    bytes += arg->size();
    // Tested before the copy, so no more than kMaxArgBytes are gathered; a total of exactly 8192
    // passes.
    if (bytes > kMaxArgBytes) return std::nullopt;
    args.push_back(*arg);
  }
  return args;
}

}  // namespace

bool is_target_kind(std::string_view name) {
  return std::find(kTargetKinds.begin(), kTargetKinds.end(), name) != kTargetKinds.end();
}

Json Target::to_json() const {
  Json::Array arg_values;
  for (const std::string& arg : args) arg_values.emplace_back(arg);
  return Json::obj({{"prefix", prefix}, {"launch", launch}, {"args", Json(std::move(arg_values))}});
}

std::optional<Target> Target::from_json(const Json& value) {
  auto prefix = read_prefix(value.get("prefix"));
  if (!prefix) return std::nullopt;
  const Json* launch = value.get("launch");
  const std::string* launch_text = launch ? launch->if_string() : nullptr;
  if (launch_text == nullptr || !is_safe_path(*launch_text)) return std::nullopt;
  auto args = read_args(value.get("args"));
  if (!args) return std::nullopt;
  return Target{std::move(*prefix), *launch_text, std::move(*args)};
}

Json Release::to_json() const {
  Json::Object target_values;
  for (const auto& [kind, target] : targets) target_values.emplace_back(kind, target.to_json());
  return Json::obj({{"channel", channel},
                    {"public", Json(is_public)},
                    {"targets", Json(std::move(target_values))}});
}

std::optional<Release> Release::from_json(const Json& value) {
  const Json* channel = value.get("channel");
  const std::string* channel_text = channel ? channel->if_string() : nullptr;
  if (channel_text == nullptr) return std::nullopt;
  Release release;
  // The name is checked after cleaning, so the stored form is the one that passed.
  release.channel = text::plain(*channel_text);
  if (!is_plain_name(release.channel, kMaxChannelLength)) return std::nullopt;
  const Json* targets = value.get("targets");
  const Json::Object* members = targets ? targets->if_object() : nullptr;
  if (members == nullptr) return std::nullopt;
  for (const auto& [kind, target_value] : *members) {
    // Skipped before it is parsed, so a malformed target of an unknown kind does not refuse the
    // release.
    if (!is_target_kind(kind)) continue;
    auto target = Target::from_json(target_value);
    if (!target) return std::nullopt;
    release.targets.insert_or_assign(kind, std::move(*target));
  }
  const Json* is_public = value.get("public");
  // A missing flag, or one that is no bool, leaves the release not public.
  release.is_public = is_public != nullptr && is_public->if_bool() != nullptr && *is_public->if_bool();
  return release;
}

const Target* Release::target(std::string_view kind) const {
  if (auto own = targets.find(std::string(kind)); own != targets.end()) return &own->second;
  if (auto any = targets.find("any"); any != targets.end()) return &any->second;
  return nullptr;
}

}  // namespace tarnel::release
