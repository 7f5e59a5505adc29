#pragma once
// Reference decoders for the picture tests: ImageMagick and Pillow, run
// on fixtures the tests make in their own scratch folder.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/preview/picture/decoded.h"
#include "support/scratch_folder.h"

namespace tarnel::app::preview::testing {

inline const char* const convert_program = "/usr/bin/convert";
inline const char* const pillow_python = "/usr/bin/python3";

inline bool have_convert() { return std::filesystem::exists(convert_program); }
inline bool have_pillow() {
  return std::system((std::string(pillow_python) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell line in the folder; "convert" and "python3" there mean the
// reference programs.
inline bool run(const tarnel::testing::ScratchFolder& folder, const std::string& line) {
  return folder.run("convert() { " + std::string(convert_program) + " \"$@\"; }; python3() { " + pillow_python +
                    " \"$@\"; }; " + line);
}

// Raw 8-bit RGBA of `width` x `height` pixels in a file the folder holds.
inline std::optional<picture::Image> raw_rgba(const tarnel::testing::ScratchFolder& folder, const std::string& name,
                                              std::uint32_t width, std::uint32_t height) {
  auto bytes = folder.read(name);
  if (bytes.size() != std::size_t{width} * height * 4) return std::nullopt;
  return picture::Image{width, height, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// What ImageMagick makes of a file (its first frame), after `options`.
inline std::optional<picture::Image> magick_rgba(const tarnel::testing::ScratchFolder& folder, const std::string& file,
                                                 const std::string& options, std::uint32_t width,
                                                 std::uint32_t height) {
  if (!run(folder, "convert '" + file + "[0]' " + options + " -depth 8 rgba:magick.rgba")) return std::nullopt;
  return raw_rgba(folder, "magick.rgba", width, height);
}

// What Pillow makes of a file, as RGBA.
inline std::optional<picture::Image> pillow_rgba(const tarnel::testing::ScratchFolder& folder, const std::string& file,
                                                 std::uint32_t width, std::uint32_t height) {
  const std::string script = "from PIL import Image; im = Image.open('" + file +
                             "'); open('pillow.rgba', 'wb').write(im.convert('RGBA').tobytes())";
  if (!run(folder, "python3 -c \"" + script + "\"")) return std::nullopt;
  return raw_rgba(folder, "pillow.rgba", width, height);
}

// The largest difference of any channel of any pixel; 256 for pictures of
// different sizes.
inline int largest_difference(const picture::Image& a, const picture::Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) most = std::max(most, std::abs(int{a.rgba[i]} - int{b.rgba[i]}));
  return most;
}

}  // namespace tarnel::app::preview::testing
