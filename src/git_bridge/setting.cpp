/*
 * Reads and writes the bridge setting as a small JSON file in the game's state folder. Loading has
 * no error to report and falls back to the defaults, while a failed save is given back to the
 * caller.
 */
#include "git_bridge/setting.h"

#include "json/json.h"
#include "platform/file_io.h"
#include "workspace/atomic_write.h"

namespace tarnel::git_bridge {

std::filesystem::path bridge_path(const std::filesystem::path& game_folder) {
  return game_folder / ".tarnel" / "bridge";
}

Bridge Bridge::load(const std::filesystem::path& game_folder) {
  Bridge bridge;
  auto text = platform::read_file(bridge_path(game_folder));
  if (!text) return bridge;
  auto parsed = Json::parse(*text);
  if (!parsed) return bridge;
  if (const Json* gutter = parsed->get("gutter")) bridge.gutter = gutter->if_bool() && *gutter->if_bool();
  if (const Json* mirror = parsed->get("mirror")) {
    // An empty address that was saved comes back as no mirror at all, so a loaded Bridge can
    // differ from the one saved though has_mirror agrees.
    if (auto address = mirror->as_str(); address && !address->empty()) bridge.mirror = std::string(*address);
  }
  return bridge;
}

TarnelResult<void> Bridge::save(const std::filesystem::path& game_folder) const {
  const Json value = Json::obj({{"gutter", Json(gutter)}, {"mirror", mirror ? Json::str(*mirror) : Json::null()}});
  auto written = workspace::write_file_atomically(bridge_path(game_folder), value.to_string() + "\n", false, 0600);
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  return {};
}

}  // namespace tarnel::git_bridge
