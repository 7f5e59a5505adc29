#pragma once
// Joining a game from the window: what the person pasted becomes something
// to copy (a git address, or a game link of the hosted backend), the game
// comes down into a folder of its own, and a failed copy leaves no folder
// that was not there before.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/work/work.h"
#include "tolva_client/address.h"

namespace tarnel::app::work {

// A join that got as far as copying the game. `problem` is a failure after
// the copy (filling in its large files): the game is there all the same.
struct Joined {
  std::optional<Problem> problem;
  std::filesystem::path folder;
};

// "ada/jar" and GitHub's page of a game become GitHub's clone address;
// anything else is cloned from as pasted (trimmed). Empty for blank text.
std::string clone_address(std::string_view text);
// The folder name a clone address or path gives, or nothing when it cannot
// name a folder.
std::optional<std::string> game_name(std::string_view address);
// The text read as a game link of the hosted backend, with the key that
// came with it; nothing for a git address or anything else.
std::optional<tolva_client::Address> link(std::string_view text);
// The lines of git's error output worth showing: progress counts and
// git's own chatter dropped.
std::string complaint_of_clone(std::string_view stderr_text);

// `folder` is where the game's own folder is made.
Or<Joined> join_followed(const std::filesystem::path& folder, std::string_view text, Follow progress);
Or<Joined> join_with(const std::filesystem::path& folder, std::string_view text, Follow progress);
Or<Joined> join_ossel(const std::filesystem::path& folder, std::string_view text);

}  // namespace tarnel::app::work
