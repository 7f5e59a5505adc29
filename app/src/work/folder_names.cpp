/*
 * Judges a proposed folder name by its text alone: the dots at its ends, reserved characters and
 * control characters.
 */
#include "app/work/folder_names.h"

namespace tarnel::app::work {

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte == 127) return true;
    // UTF-8 writes U+0080 to U+009F as 0xC2 and a second byte of the same value, so C2 85 is
    // caught while C2 A0 passes.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool has_reserved_character(std::string_view text) { return text.find_first_of("/\\:*?\"<>|") != std::string_view::npos; }

bool is_folder_name(std::string_view name) {
  if (name.starts_with('.') || name.ends_with('.')) return false;
  return !has_reserved_character(name) && !has_control_character(name);
}

}  // namespace tarnel::app::work
