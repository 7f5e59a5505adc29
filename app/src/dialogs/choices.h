#pragma once
// What a click chooses in the hold-scene, team and file-history dialogs:
// the rules that keep the chosen hold targets consistent (a property and
// the whole object around it are never both chosen), roles from role
// toggles, and the object row selected.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::dialogs {

// Chosen hold targets: ordered, without repeats.
using Chosen = std::set<std::string>;

// F#O#P: the target of property `prop` of object `object` in `file`.
std::string prop_target(std::string_view file, std::string_view object, std::string_view prop);
// F#O: the whole object.
std::string whole_target(std::string_view file, std::string_view object);

// Chooses a property, or unchooses it when chosen; choosing it drops the
// whole-object targets of the object and of its ancestors.
void toggle_prop(Chosen& chosen, std::string_view file, std::string_view object, std::string_view prop);
// Chooses a whole object, or unchooses it; choosing it drops its own
// properties and everything inside it.
void toggle_whole(Chosen& chosen, std::string_view file, std::string_view object);

inline constexpr std::string_view kRoles[] = {"owner", "maker", "player"};
// A member's role toggles: the role to change to, none when no toggle is
// checked or the member already has it.
std::optional<std::string> member_role(const std::vector<std::string>& offered, const std::vector<bool>& checked,
                                       std::string_view current);
// The invitation form's role toggles: the index of the first checked
// toggle's role; maker for a name that is none of the three; none when
// nothing is checked.
std::optional<std::size_t> invitation_role(const std::vector<std::string>& names, const std::vector<bool>& checked);
// The first checked toggle's index, if any.
std::optional<std::size_t> first_checked(const std::vector<bool>& checked);
// A click on an object row: the selection after it.
std::optional<std::string> select_object(const std::optional<std::string>& selected, std::string_view row);

}  // namespace tarnel::app::dialogs
