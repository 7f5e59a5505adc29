#pragma once
// One file a teammate also touches, as the file rows show it: the row's
// sentence, and whether the two changes fail to combine cleanly.

#include <string>

namespace tarnel::app::window {

struct Shared {
  std::string path;  // game-relative, as this computer spells it
  std::string said;
  bool warn = false;
  friend bool operator==(const Shared&, const Shared&) = default;
};

}  // namespace tarnel::app::window
