/*
 * Turns clicks in dialogs into new choices: targets in a set, a role from a row of toggles, or a
 * selected row. The functions keep no state; the caller passes in the current choice, and only the
 * two toggle functions change it in place. Targets are plain strings joined with "#", so the rules
 * about what covers what work by comparing text.
 */
#include "app/dialogs/choices.h"

#include <algorithm>

#include "cas/types.h"
#include "scene/graph/part_path.h"

namespace tarnel::app::dialogs {

namespace {

std::string_view trimmed_slashes(std::string_view part) {
  while (part.starts_with('/')) part.remove_prefix(1);
  while (part.ends_with('/')) part.remove_suffix(1);
  return part;
}

// The object a whole-object target names; none for a property's target
// and for a whole file.
std::optional<std::string_view> whole_object(std::string_view target) {
  const cas::LockTargetParts parts = cas::split_lock_detail(target);
  // A part made only of slashes trims to nothing and counts as no object.
  if (parts.detail || !parts.part) return std::nullopt;
  const std::string_view object = trimmed_slashes(*parts.part);
  if (object.empty()) return std::nullopt;
  return object;
}

}  // namespace

std::string whole_target(std::string_view file, std::string_view object) {
  return std::string(file) + "#" + std::string(object);
}

std::string prop_target(std::string_view file, std::string_view object, std::string_view prop) {
  // Only the property is encoded; file and object are joined as given, so a repeat is recognised
  // only when they are spelled the same.
  return whole_target(file, object) + "#" + scene::graph::encode_prop(prop);
}

void toggle_prop(Chosen& chosen, std::string_view file, std::string_view object, std::string_view prop) {
  const std::string target = prop_target(file, object, prop);
  // A second click only unchooses; targets dropped by the first one do not come back.
  if (chosen.erase(target)) return;
  std::erase_if(chosen, [&](const std::string& other) {
    const auto covering = whole_object(other);
    if (!covering) return false;
    // The slash test keeps siblings apart: for object "a/bc", a chosen "a" is dropped but "a/b"
    // stays, since the character after it is "c".
    return *covering == object ||
           (object.size() > covering->size() && object.starts_with(*covering) && object[covering->size()] == '/');
  });
  chosen.insert(target);
}

void toggle_whole(Chosen& chosen, std::string_view file, std::string_view object) {
  const std::string target = whole_target(file, object);
  if (chosen.erase(target)) return;
  // The closing "#" and "/" mark where the object's name ends: choosing F#a drops F#a#x and F#a/b
  // but keeps F#ab.
  const std::string own = target + "#", inside = target + "/";
  std::erase_if(chosen, [&](const std::string& other) { return other.starts_with(own) || other.starts_with(inside); });
  chosen.insert(target);
}

std::optional<std::size_t> first_checked(const std::vector<bool>& checked) {
  const auto found = std::ranges::find(checked, true);
  if (found == checked.end()) return std::nullopt;
  return static_cast<std::size_t>(found - checked.begin());
}

std::optional<std::string> member_role(const std::vector<std::string>& offered, const std::vector<bool>& checked,
                                       std::string_view current) {
  const auto index = first_checked(checked);
  // A checked toggle beyond the offered roles counts as no change.
  if (!index || *index >= offered.size() || offered[*index] == current) return std::nullopt;
  return offered[*index];
}

std::optional<std::size_t> invitation_role(const std::vector<std::string>& names, const std::vector<bool>& checked) {
  const auto index = first_checked(checked);
  if (!index) return std::nullopt;
  if (*index < names.size()) {
    for (std::size_t role = 0; role < std::size(kRoles); ++role) {
      if (names[*index] == kRoles[role]) return role;
    }
  }
  // An index into kRoles, where 1 is "maker", so it depends on that array's order. A checked
  // toggle beyond the names ends here too.
  return 1;
}

std::optional<std::string> select_object(const std::optional<std::string>& selected, std::string_view row) {
  // Clicking the selected row again clears the selection.
  if (selected && *selected == row) return std::nullopt;
  return std::string(row);
}

}  // namespace tarnel::app::dialogs
