#include "app/preview/make.h"

#include <algorithm>

#include "app/crash/crash.h"
#include "app/preview/kept/kept.h"
#include "app/preview/kind.h"
#include "app/preview/sound/sound.h"

namespace tarnel::app::preview {
namespace {

// Each kind's reader in one place, so that wiring one in is one line.
// Pictures and models come from their own modules; until those are in
// the build, their files get no preview.
Look read_picture(std::string_view, std::span<const std::uint8_t>, std::uint32_t) { return look::Failed{}; }

Look read_model(std::string_view, std::span<const std::uint8_t>, std::uint32_t, const Fetch&) {
  return look::Failed{};
}

Look read_sound(std::string_view extension, std::span<const std::uint8_t> bytes) {
  auto sound = sound::read(extension, bytes);
  if (!sound) return look::Failed{};
  return look::Sound{sound->rate, sound->seconds, sound->channels,
                     std::make_shared<const std::vector<std::pair<float, float>>>(std::move(sound->slices))};
}

// An area average into the square: enough for kept thumbnails, which are
// fitted only when tiny or larger than the preview.
kept::Picture box_fit(const kept::Picture& rgba, std::uint32_t side) {
  const std::uint32_t largest = std::max(rgba.width, rgba.height);
  if (largest == 0 || side == 0) return rgba;
  const double scale = double(side) / largest;
  const auto width = std::max<std::uint32_t>(1, std::uint32_t(rgba.width * scale + 0.5));
  const auto height = std::max<std::uint32_t>(1, std::uint32_t(rgba.height * scale + 0.5));
  kept::Picture out{width, height, 4, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t y0 = std::uint32_t(std::uint64_t(y) * rgba.height / height);
    const std::uint32_t y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * rgba.height / height));
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t x0 = std::uint32_t(std::uint64_t(x) * rgba.width / width);
      const std::uint32_t x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * rgba.width / width));
      std::uint64_t sum[4] = {};
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          const auto* p = rgba.pixels.data() + (std::size_t(sy) * rgba.width + sx) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const std::uint64_t count = std::uint64_t(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c) {
        out.pixels[(std::size_t(y) * width + x) * 4 + c] = std::uint8_t((sum[c] + count / 2) / count);
      }
    }
  }
  return out;
}

Look read_kept(std::string_view extension, std::span<const std::uint8_t> bytes, std::uint32_t pixels) {
  auto found = kept::read(extension, bytes);
  if (!found) return look::Failed{};
  look::Kept look{nullptr, std::move(found->caption)};
  if (found->image) {
    auto fitted = kept::fitted(*found->image, pixels, box_fit);
    look.image = into_image(fitted.width, fitted.height, std::move(fitted.pixels));
  }
  return look;
}

Look read_kind(PreviewKind kind, std::string_view extension, std::span<const std::uint8_t> bytes,
               std::uint32_t pixels, const Fetch& fetch) {
  switch (kind) {
    case PreviewKind::Picture:
      return read_picture(extension, bytes, pixels);
    case PreviewKind::Model:
      return read_model(extension, bytes, pixels, fetch);
    case PreviewKind::Sound:
      return read_sound(extension, bytes);
    case PreviewKind::Kept:
    case PreviewKind::Level:
      return read_kept(extension, bytes, pixels);
  }
  return look::Failed{};
}

}  // namespace

Look make_marked(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels, const Fetch& fetch) {
  const std::string extension = extension_of(path);
  const auto found = kind_of_extension(extension);
  if (!found) return look::Failed{};
  auto made = crash::caught([&] { return read_kind(*found, extension, bytes, pixels, fetch); });
  return made ? std::move(*made) : Look{look::Failed{}};
}

std::optional<SharedImage> portrait(std::span<const std::uint8_t> bytes, std::uint32_t pixels) {
  auto made = crash::caught([&] { return read_picture("", bytes, pixels); });
  if (!made) return std::nullopt;
  if (const auto* picture = std::get_if<look::Picture>(&*made)) return picture->image;
  return std::nullopt;
}

}  // namespace tarnel::app::preview
