#pragma once
// What the views ask the core outside the work queue: the team of a hosted
// game, versions of a file, the parts of a scene, and which touched files
// really hold unsaved changes. Each adapts one core operation; a failure
// comes back as a `Problem` with the core's words.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/work/work.h"
#include "tolva_client/address.h"
#include "tolva_client/server.h"
#include "tolva_client/tolva.h"
#include "verbs/ossel/team/team.h"
#include "verbs/ossel/who/mine.h"
#include "verbs/versions/compare.h"
#include "verbs/versions/version.h"

namespace tarnel::app::work {

Or<tolva_client::Team> roster(const tolva_client::Address& address);
// An empty role is the core's default.
Or<verbs::ossel::team::Invitation> invite(const tolva_client::Address& address, std::string_view role);
Or<void> set_role(const tolva_client::Address& address, const tolva_client::Member& member, std::string_view role);
Or<void> take_out(const tolva_client::Address& address, const tolva_client::Member& member);
Or<void> take_back_invitation(const tolva_client::Address& address, std::string_view invitation);
// The person id kept on this computer; empty when none.
std::string me();
// The game's coordination-server client; nothing for a folder that is no
// hosted game or whose store or client cannot be had.
std::shared_ptr<const tolva_client::Tolva> tolva(const std::filesystem::path& folder);
// The hosted game's address as its folder names it, whether or not this
// computer holds a key to it; nothing for a folder that is no hosted game.
std::optional<tolva_client::Address> game_address(const std::filesystem::path& folder);

Or<verbs::versions::Compared> compare(const std::filesystem::path& folder, std::string_view path,
                                      const verbs::versions::Side& first, const verbs::versions::Side& second);
Or<verbs::versions::History> history(const std::filesystem::path& folder, std::string_view path);
Or<std::vector<verbs::versions::Changed>> compare_work(const std::filesystem::path& folder);

// One part of a scene that a hold can name.
struct SceneObject {
  std::string path;  // names from the top down, joined by "/"
  std::string class_name;
  std::vector<std::string> props;
};

// Scene files larger than this are not read to list their parts.
inline constexpr std::uintmax_t kMaxListedScene = 64ull << 20;

Or<std::vector<SceneObject>> scene_objects(const std::filesystem::path& folder, std::string_view path);
// The game's scene files, sorted, with "/"; engines' generated folders and
// everything past the first 25,000 entries read are passed over.
std::vector<std::string> scene_files(const std::filesystem::path& folder);
// A file that is no scene and holds a zero byte in its first 8,000 bytes.
bool is_whole(const std::filesystem::path& folder, std::string_view path);
// The hosted folder's own work: what it changed, saved or not.
Or<verbs::ossel::who::MyWork> unsaved_here(const std::filesystem::path& folder);
// The candidates that really hold unsaved changes and, for a hosted
// folder, its own work; all of them, and no work, when that cannot be read.
std::pair<std::vector<std::string>, std::optional<verbs::ossel::who::MyWork>> unsaved_now(
    const std::filesystem::path& folder, std::vector<std::string> candidates);
// The candidates that really hold unsaved changes; all of them when git
// cannot say.
std::vector<std::string> unsaved_among(const std::filesystem::path& folder, std::vector<std::string> candidates);

}  // namespace tarnel::app::work
