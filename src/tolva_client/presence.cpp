/*
 * Turns presences into JSON and back, and live-line messages into typed events. A message is
 * parsed, its "type" picks the event, and the members that event cannot do without are checked
 * before it is built; a message that fails gives nothing. Presences read from a list and from a
 * single message go through the same reader, so both follow the same rules.
 */
#include "tolva_client/presence.h"

#include "tolva_client/locks.h"
#include "tolva_client/members.h"

namespace tarnel::tolva_client {
namespace {

// An absent text still yields a value, so the member keeps its place in the written object.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

std::vector<cas::LockSpec> locks_in(const Json& object) {
  return list_member(object, "locks", lock_from_json);
}

}  // namespace

Json Presence::to_json() const {
  return Json::obj({{"type", Json("presence")},
                    {"work", Json(work)},
                    {"owner", Json(author)},
                    {"author", Json(author)},
                    {"agent", optional_json(agent)},
                    {"unsaved_paths", string_list(unsaved_paths)},
                    {"unsaved_nodes", string_list(unsaved_nodes)},
                    {"head_commit", head_commit ? Json(head_commit->to_hex()) : Json()},
                    {"updated_ms", Json::number(std::to_string(updated_ms))}});
}

std::optional<Presence> Presence::from_json(const Json& value) {
  auto work = text_member(value, "work");
  if (!work) return std::nullopt;
  Presence presence;
  presence.work = std::move(*work);
  // "author" wins, and "owner" is read only when "author" is missing or blank. With neither, the
  // author stays empty and the presence is still accepted.
  if (auto author = text_member(value, "author")) {
    presence.author = std::move(*author);
  } else if (auto owner = text_member(value, "owner")) {
    presence.author = std::move(*owner);
  }
  presence.agent = text_member(value, "agent");
  presence.unsaved_paths = plain_list(value, "unsaved_paths");
  presence.unsaved_nodes = plain_list(value, "unsaved_nodes");
  presence.head_commit = commit_id_member(value, "head_commit");
  presence.updated_ms = count_member(value, "updated_ms");
  return presence;
}

std::vector<Presence> presence_list(const Json& object, std::string_view key) {
  // Elements without a usable "work" are skipped, so the result may be shorter than the array.
  return list_member(object, key, Presence::from_json);
}

Json presence_list_json(const std::vector<Presence>& list) {
  Json::Array out;
  for (const Presence& presence : list) out.push_back(presence.to_json());
  return Json::array(std::move(out));
}

std::optional<LiveEvent> LiveEvent::parse(std::string_view text) {
  auto value = Json::parse(text);
  if (!value) return std::nullopt;
  const Json* type = value->get("type");
  if (type == nullptr || !type->if_string()) return std::nullopt;
  const std::string& kind = *type->if_string();
  if (kind == "presence") {
    auto presence = Presence::from_json(*value);
    if (!presence) return std::nullopt;
    return LiveEvent{std::move(*presence)};
  }
  if (kind == "presence_left") {
    auto work = text_member(*value, "work");
    if (!work) return std::nullopt;
    return LiveEvent{PresenceLeft{std::move(*work)}};
  }
  // Always gives an event: a missing "locks" reads as an empty list, the same as a list with no
  // locks.
  if (kind == "locks_changed") return LiveEvent{LocksChanged{locks_in(*value)}};
  if (kind == "ref_updated") {
    auto ref_name = text_member(*value, "ref_name");
    if (!ref_name) return std::nullopt;
    // Only the ref name is required. A "new_commit" that does not read as an id is absent, and the
    // event still goes out.
    return LiveEvent{RefUpdated{std::move(*ref_name), commit_id_member(*value, "new_commit"),
                                text_member(*value, "work"), text_member(*value, "agent"),
                                locks_in(*value)}};
  }
  // Other types give nothing; Closed is not among the events made here.
  return std::nullopt;
}

}  // namespace tarnel::tolva_client
