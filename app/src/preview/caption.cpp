/*
 * Builds the caption line for a preview by visiting its look, with one branch for each look that
 * has facts of its own. Words and counts come from the message and word helpers, and the parts are
 * joined by a middle dot with the file size last.
 */
#include "app/preview/caption.h"

#include <charconv>
#include <cmath>

#include "app/messages/messages.h"
#include "app/preview/sound/sound.h"
#include "app/words/words.h"
#include "text/text.h"

namespace tarnel::app::preview {
namespace {

constexpr std::string_view kDot = " \u00B7 ";
constexpr std::string_view kTimes = " \u00D7 ";

std::string channels_text(std::uint64_t channels) {
  if (channels == 1) return messages::word("preview.mono");
  if (channels == 2) return messages::word("preview.stereo");
  return messages::word("preview.channels", {{"count", std::to_string(channels)}});
}

// The dot is added only once the line has text, so an empty first item leaves no leading dot.
std::string joined(std::initializer_list<std::string> items) {
  std::string line;
  for (const auto& item : items) {
    if (!line.empty()) line += kDot;
    line += item;
  }
  return line;
}

}  // namespace

std::string kilohertz(std::uint32_t rate) {
  // Rounds in tenths: 22050 gives 220.5, then 221, and so "22.1".
  const double tenths = std::round(double(rate) / 100.0);
  char text[32];
  // Without a precision to_chars writes the shortest form, so 48000 gives "48" and not "48.0".
  auto [end, error] = std::to_chars(text, text + sizeof text, tenths / 10.0);
  return std::string(text, end);
}

std::string about(const Preview& preview) {
  const std::string size = text::file_size(preview.bytes);
  return std::visit(
      [&](const auto& look) -> std::string {
        using T = std::decay_t<decltype(look)>;
        if constexpr (std::is_same_v<T, look::Picture>) {
          return std::to_string(look.width) + std::string(kTimes) + std::to_string(look.height) + std::string(kDot) +
                 size;
        } else if constexpr (std::is_same_v<T, look::Model>) {
          // The part count wins over the triangle count when it is present.
          if (look.parts) return joined({words::counted("preview.parts", *look.parts), size});
          return joined({words::counted("preview.triangles", look.triangles), size});
        } else if constexpr (std::is_same_v<T, look::Sound>) {
          return joined({sound::length(look.seconds), channels_text(look.channels),
                         messages::word("preview.khz", {{"rate", kilohertz(look.rate)}}), size});
        } else if constexpr (std::is_same_v<T, look::Kept>) {
          return joined({look.text, size});
        } else if constexpr (std::is_same_v<T, look::Gone>) {
          return messages::word("preview.gone");
        } else {
          // Looks without facts of their own, such as one not fetched, still show the size.
          return size;
        }
      },
      preview.look);
}

}  // namespace tarnel::app::preview
