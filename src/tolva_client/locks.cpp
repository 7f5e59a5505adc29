/*
 * Converts a lock between the server's JSON and the program's LockSpec, one function for each
 * direction, with the same six member names on both sides.
 */
#include "tolva_client/locks.h"

#include <string>

namespace tarnel::tolva_client {

std::optional<cas::LockSpec> lock_from_json(const Json& value) {
  auto id = text_member(value, "id");
  auto target = text_member(value, "target");
  auto work = text_member(value, "work");
  // Without any one of these three the whole value is refused, while a missing owner only becomes
  // empty text.
  if (!id || !target || !work) return std::nullopt;
  cas::LockSpec lock;
  lock.id = std::move(*id);
  lock.target = std::move(*target);
  lock.work = std::move(*work);
  lock.owner = text_or_empty(value, "owner");
  const Json* kind = value.get("kind");
  // Only "saved" sets the flag; a missing or other kind reads as claimed.
  lock.saved = kind != nullptr && kind->as_str() == "saved";
  lock.acquired = count_member(value, "acquired_unix_secs");
  return lock;
}

Json lock_to_json(const cas::LockSpec& lock) {
  return Json::obj({{"id", Json(lock.id)},
                    {"target", Json(lock.target)},
                    {"work", Json(lock.work)},
                    {"owner", Json(lock.owner)},
                    {"kind", Json(lock.saved ? "saved" : "claimed")},
                    {"acquired_unix_secs", Json::number(std::to_string(lock.acquired))}});
}

}  // namespace tarnel::tolva_client
