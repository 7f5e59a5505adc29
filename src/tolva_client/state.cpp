/*
 * Turns a game's State into JSON and back. Writing folds works, releases and main into one
 * "branches" object keyed by full ref name; reading splits that object again by prefix, but takes
 * main from "main_commit". Reading is lenient: a branch or ship that does not parse is left out
 * and the rest is kept, so a State can hold less than the JSON it came from. blocked_in reads the
 * locks of a refusal with the same lock reader as the state.
 */
#include "tolva_client/state.h"

#include "tolva_client/locks.h"
#include "tolva_client/members.h"
#include "release/plain_name.h"

namespace tarnel::tolva_client {
namespace {

constexpr std::string_view kWorks = "refs/works/";
constexpr std::string_view kReleases = "refs/releases/";

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// Work names end up in refs, paths and shell-free messages: no control
// characters and none of the quoting characters.
bool is_work_name(std::string_view name) {
  // The length counts bytes: 256 passes, 257 does not.
  if (name.empty() || name.size() > kMaxWorkNameLen) return false;
  if (plain(name) != name || name.find('\r') != std::string_view::npos) return false;
  // Bytes are taken as unsigned: as signed chars, those of a UTF-8 letter such as 0xC3 0xA9 would
  // be negative, fall below 0x20 and get the name refused.
  for (unsigned char c : name) {
    if (c < 0x20 || c == '"' || c == '$' || c == '\'' || c == '\\' || c == '`') return false;
  }
  return true;
}

Json locks_json(const std::vector<cas::LockSpec>& locks) {
  Json::Array out;
  for (const auto& lock : locks) out.push_back(lock_to_json(lock));
  return Json::array(std::move(out));
}

}  // namespace

Json ShipRecord::to_json() const {
  return Json::obj({{"commit_id", Json(commit_id.to_hex())},
                    {"work", optional_json(work)},
                    {"author", Json(author)},
                    {"agent", optional_json(agent)},
                    {"message", Json(message)},
                    {"shipped_unix_secs", Json::number(std::to_string(shipped_unix_secs))}});
}

// Only the commit id is required. A missing author or message becomes empty text, a missing work
// or agent stays absent, and a time that is absent or not an integer becomes 0.
std::optional<ShipRecord> ShipRecord::from_json(const Json& value) {
  auto commit = commit_id_member(value, "commit_id");
  if (!commit) return std::nullopt;
  ShipRecord ship;
  ship.commit_id = *commit;
  ship.work = text_member(value, "work");
  ship.author = text_or_empty(value, "author");
  ship.agent = text_member(value, "agent");
  ship.message = text_or_empty(value, "message");
  if (const Json* when = value.get("shipped_unix_secs")) ship.shipped_unix_secs = when->as_i64().value_or(0);
  return ship;
}

std::vector<Blocked> blocked_in(const Json& object) {
  return list_member(object, "conflicts", [](const Json& element) -> std::optional<Blocked> {
    const Json* lock = element.get("blocking_lock");
    // An entry without a readable lock is dropped, while one without a target is kept with empty
    // text, so the list can be empty although the server refused.
    if (lock == nullptr) return std::nullopt;
    auto blocking = lock_from_json(*lock);
    if (!blocking) return std::nullopt;
    return Blocked{text_or_empty(element, "requested_target"), std::move(*blocking)};
  });
}

Json State::to_json() const {
  Json::Object branches;
  for (const auto& [name, id] : works) branches.emplace_back(std::string(kWorks) + name, Json(id.to_hex()));
  for (const auto& [name, id] : releases) {
    branches.emplace_back(std::string(kReleases) + name, Json(id.to_hex()));
  }
  // from_json does not read main from here: "refs/main" matches neither prefix and is passed over.
  if (main_commit) branches.emplace_back("refs/main", Json(main_commit->to_hex()));
  Json::Array ships;
  for (const auto& ship : recent_ships) ships.push_back(ship.to_json());
  return Json::obj({{"main_commit", main_commit ? Json(main_commit->to_hex()) : Json()},
                    {"branches", Json::object(std::move(branches))},
                    {"locks", locks_json(locks)},
                    {"recent_ships", Json::array(std::move(ships))},
                    {"presence", presence_list_json(presence)}});
}

State State::from_json(const Json& value) {
  State state;
  state.main_commit = commit_id_member(value, "main_commit");
  if (const Json* branches = value.get("branches"); branches && branches->if_object()) {
    for (const auto& [name, id] : *branches->if_object()) {
      const std::string* hex = id.if_string();
      auto commit = hex ? cas::Hash32::from_hex(*hex) : std::nullopt;
      if (!commit) continue;
      std::string_view ref = name;
      if (ref.starts_with(kWorks)) {
        // "refs/works/door" gives "door"; a bare "refs/works/" gives an empty name, which
        // is_work_name refuses.
        std::string_view work = ref.substr(kWorks.size());
        if (is_work_name(work)) state.works[std::string(work)] = *commit;
      } else if (ref.starts_with(kReleases)) {
        std::string_view channel = ref.substr(kReleases.size());
        if (release::is_plain_name(channel, release::kMaxChannelLength)) state.releases[std::string(channel)] = *commit;
      }
    }
  }
  state.locks = list_member(value, "locks", lock_from_json);
  state.recent_ships = list_member(value, "recent_ships", ShipRecord::from_json);
  state.presence = presence_list(value, "presence");
  return state;
}

}  // namespace tarnel::tolva_client
