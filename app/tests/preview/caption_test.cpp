// The line under a large preview, for every kind of look.
#include "app/preview/caption.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace tarnel::app::preview {
namespace {

TEST(PreviewCaptions, SayWhatTheFileIsThenItsSize) {
  const std::uint64_t bytes = 700000;
  // Taken from the same formatter, so these cases do not depend on how a size is worded.
  const std::string size = text::file_size(bytes);
  // A known part count replaces the triangles: 5000 triangles in 12 parts reads "12 parts". A
  // sound of 125 seconds is 2 * 60 + 5, so "2:05", while short ones keep one decimal. Gone shows
  // no size, though it is given the same bytes as the others.
  const std::vector<std::pair<Look, std::string>> cases = {
      {look::Picture{2048, 1024, nullptr}, "2048 \u00D7 1024 \u00B7 " + size},
      {look::Model{1, nullptr, nullptr, std::nullopt}, "1 triangle \u00B7 " + size},
      {look::Model{5000, nullptr, nullptr, 12}, "12 parts \u00B7 " + size},
      {look::Model{5000, nullptr, nullptr, 1}, "1 part \u00B7 " + size},
      {look::Sound{44100, 3.5, 2, nullptr}, "3.5 s \u00B7 stereo \u00B7 44.1 kHz \u00B7 " + size},
      {look::Sound{48000, 125, 1, nullptr}, "2:05 \u00B7 mono \u00B7 48 kHz \u00B7 " + size},
      {look::Sound{0, 1, 6, nullptr}, "1.0 s \u00B7 6 channels \u00B7 0 kHz \u00B7 " + size},
      {look::Kept{nullptr, "Static Mesh"}, "Static Mesh \u00B7 " + size},
      {look::NotFetched{}, size},
      {look::Failed{}, size},
      {look::Gone{}, "Not there"},
  };
  for (const auto& [look, caption] : cases) EXPECT_EQ(about(Preview{"k", look, bytes}), caption);
}

TEST(PreviewCaptions, RatesInTenthsOfKilohertz) {
  // Rates round to the nearest tenth with halves going up: 22050 is 22.05 and reads "22.1", and 50
  // is 0.05 and reads "0.1". A zero tenth is dropped, so 11025, which is 11.025, reads "11".
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {44100, "44.1"}, {48000, "48"}, {22050, "22.1"}, {11025, "11"}, {0, "0"}, {8000, "8"}, {96000, "96"}, {50, "0.1"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(kilohertz(rate), text) << rate;
}

}  // namespace
}  // namespace tarnel::app::preview
