#pragma once
// A finished preview. Images and waveforms are shared by reference, so
// cloning a Look or a Preview never copies pixels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/preview/marks/marks.h"

namespace tarnel::app::preview {

// One frame of BGRA pixels, rows top down, placed at (0, 0).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};
using SharedImage = std::shared_ptr<const Image>;

// A picture in RGBA order as the readers give it; swaps red and blue of
// every whole pixel (trailing bytes of a partial one stay as they are).
SharedImage into_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);

using Slices = std::shared_ptr<const std::vector<std::pair<float, float>>>;

namespace look {
struct Picture {
  std::uint32_t width = 0, height = 0;  // the file's own size, before fitting
  SharedImage image;
};
struct Model {
  std::uint64_t triangles = 0;
  std::shared_ptr<const marks::Legend> legend;  // only when marks were drawn
  SharedImage image;
  std::optional<std::uint64_t> parts;
};
struct Sound {
  std::uint32_t rate = 0;
  double seconds = 0;
  std::uint64_t channels = 0;
  Slices slices;
};
struct Kept {
  SharedImage image;  // none when the file keeps no readable thumbnail
  std::string text;
};
struct NotFetched {};
struct Failed {};
struct Gone {};
}  // namespace look

using Look = std::variant<look::Picture, look::Model, look::Sound, look::Kept, look::NotFetched, look::Failed,
                          look::Gone>;

// The images a look holds, for releasing them from the window's store.
SharedImage image_of(const Look& look);

struct Preview {
  std::string key;  // the content it was made from; empty when none was found
  Look look = look::Failed{};
  std::uint64_t bytes = 0;
};

}  // namespace tarnel::app::preview
