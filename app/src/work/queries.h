#pragma once
// The small questions the window and its dialogs ask outside the work
// queue. The tests never fail: what cannot be read answers by its rule.

#include <filesystem>

namespace tarnel::app::work {

// True when the folder (made absolute) is inside a game kept on the hosted
// backend.
bool on_ossel(const std::filesystem::path& folder);
// True when git in the folder lacks `user.name` or `user.email` (an empty
// value counts as given), or cannot be run.
bool is_stranger(const std::filesystem::path& folder);
// True for a folder that belongs to no game: neither hosted nor inside a
// git repository.
bool is_loose(const std::filesystem::path& folder);

}  // namespace tarnel::app::work
