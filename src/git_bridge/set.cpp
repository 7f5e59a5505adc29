/*
 * Carries out the words given to the bridge command: the saved setting is loaded, one case is
 * picked by the words, and the setting as it then stands is printed and returned. Turning the
 * gutter on or off saves the setting before the git folder is built or removed, so a failure in
 * that later step leaves the new setting on disk. Changing the mirror only saves the address and
 * does not touch the git folder.
 */
#include "git_bridge/set.h"

#include <filesystem>
#include <system_error>

#include "git/addresses.h"
#include "git_bridge/layout.h"
#include "git_bridge/project.h"
#include "platform/file_status.h"
#include "platform/try.h"

namespace tarnel::git_bridge {
namespace {

TarnelError wrong_words() {
  return TarnelError("Say on, off, or mirror and an address.").hint("For example: tarnel bridge on");
}

TarnelError users_own_git() {
  return TarnelError("This folder has a .git of its own, which Tarnel leaves alone.").hint("Move it away first.");
}

// The check for a foreign `.git` comes before the setting changes, so a refusal leaves the saved
// setting as it was.
TarnelResult<void> turn_on(ossel::Ossel& handle, Bridge& bridge) {
  const std::filesystem::path git_folder = handle.folder() / ".git";
  if (platform::status_no_follow(git_folder) && !is_own(git_folder)) return std::unexpected(users_own_git());
  bridge.gutter = true;
  TARNEL_TRY(bridge.save(handle.folder()));
  return project(handle);
}

TarnelResult<void> turn_off(ossel::Ossel& handle, Bridge& bridge) {
  bridge.gutter = false;
  TARNEL_TRY(bridge.save(handle.folder()));
  const std::filesystem::path git_folder = handle.folder() / ".git";
  // The gutter is already saved as off here; a `.git` that is not the bridge's own stays, and that
  // counts as success.
  if (!is_own(git_folder)) return {};
  std::error_code error;
  std::filesystem::remove_all(git_folder, error);
  if (error) return std::unexpected(TarnelError::from(error));
  return {};
}

}  // namespace

std::string setting_line(const Bridge& bridge) {
  return "• Editors' gutters: " + std::string(bridge.gutter ? "on" : "off") +
         ". Mirror of the code: " + (bridge.has_mirror() ? git::redact_userinfo(*bridge.mirror) : "off") + ".";
}

TarnelResult<Bridge> set(context::Context& context, std::span<const std::string> words) {
  if (!context.ossel) return std::unexpected(TarnelError(std::string(kKeptWithGit)));
  ossel::Ossel& handle = *context.ossel;
  Bridge bridge = Bridge::load(handle.folder());
  if (words.size() == 1 && words[0] == "on") {
    TARNEL_TRY(turn_on(handle, bridge));
  } else if (words.size() == 1 && words[0] == "off") {
    TARNEL_TRY(turn_off(handle, bridge));
  } else if (words.size() == 2 && words[0] == "mirror" && words[1] == "off") {
    // This case must stand before the general mirror case, which would otherwise save "off" as an
    // address.
    bridge.mirror.reset();
    TARNEL_TRY(bridge.save(handle.folder()));
  } else if (words.size() == 2 && words[0] == "mirror" && !words[1].starts_with("-")) {
    bridge.mirror = words[1];
    TARNEL_TRY(bridge.save(handle.folder()));
  } else if (!words.empty()) {
    return std::unexpected(wrong_words());
  }
  // Reached with no words too, which changes nothing and only says the setting.
  context.out(setting_line(bridge));
  return bridge;
}

}  // namespace tarnel::git_bridge
