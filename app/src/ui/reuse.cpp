/*
 * Spells pieces as length, colon and bytes: "ab", "c" gives "2:ab1:c", but "a", "bc" gives
 * "1:a2:bc".
 */
#include "app/ui/reuse.h"

namespace tarnel::app::ui {

Key& Key::add(std::string_view piece) {
  text_ += std::to_string(piece.size());
  text_ += ':';
  text_ += piece;
  return *this;
}

Key& Key::add(std::int64_t number) { return add(std::string_view(std::to_string(number))); }

}  // namespace tarnel::app::ui
