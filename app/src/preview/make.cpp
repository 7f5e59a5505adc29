/*
 * Makes a finished look from a file's path and bytes. The path's extension gives the kind, the
 * kind picks one reader, and the reader's result is repacked as a look with its pixels turned into
 * a shared BGRA image. A reader that finds nothing gives a failed look, and the readers run inside
 * crash::caught, whose empty result is treated as a failure as well. Portraits take the picture
 * path directly and return just the image.
 */
#include "app/preview/make.h"

#include <algorithm>

#include "app/crash/crash.h"
#include "app/preview/kept/kept.h"
#include "app/preview/kind.h"
#include "app/preview/model/draw.h"
#include "app/preview/model/read.h"
#include "app/preview/picture/fit.h"
#include "app/preview/picture/read.h"
#include "app/preview/sound/sound.h"

namespace tarnel::app::preview {
namespace {

SharedImage image_from(picture::Image image) {
  return into_image(image.width, image.height, std::move(image.rgba));
}

// Each kind's reader in one place, so that wiring one in is one line.
Look read_picture(std::string_view extension, std::span<const std::uint8_t> bytes, std::uint32_t pixels) {
  auto drawn = picture::read(extension, bytes, pixels);
  if (!drawn) return look::Failed{};
  return look::Picture{drawn->source_width, drawn->source_height, image_from(std::move(drawn->image))};
}

Look read_model(std::string_view extension, std::span<const std::uint8_t> bytes, std::uint32_t pixels,
                const Fetch& fetch, const marks::Marks* marks) {
  // Lets the model reader ask for files its model refers to. An empty `fetch` counts as not found,
  // as does a fetch that gives nothing. The lambda holds `fetch` by reference, so it must not
  // outlive this call.
  const model::Fetch beside = [&fetch](std::string_view reference) -> std::optional<platform::Bytes> {
    auto found = fetch ? fetch(reference) : std::nullopt;
    if (!found) return std::nullopt;
    return platform::Bytes(found->begin(), found->end());
  };
  // The last argument tells the reader whether marks are wanted, since the spots it returns are
  // what the marks are worked out from below.
  auto model = model::read(extension, bytes, beside, marks != nullptr);
  if (!model) return look::Failed{};
  // Without marks the list is empty, and the legend further down stays null as well.
  const std::vector<marks::MaybeMark> marked = marks ? marks->of(model->spots) : std::vector<marks::MaybeMark>{};
  auto drawn = model::draw_within(*model, pixels, marked);
  if (!drawn) return look::Failed{};
  look::Model look;
  look.triangles = model->triangles.size();
  look.parts = model->part_count;
  look.image = into_image(drawn->size, drawn->size, std::move(drawn->rgba));
  if (marks) look.legend = std::make_shared<const marks::Legend>(marks->legend());
  return look;
}

Look read_sound(std::string_view extension, std::span<const std::uint8_t> bytes) {
  auto sound = sound::read(extension, bytes);
  if (!sound) return look::Failed{};
  return look::Sound{sound->rate, sound->seconds, sound->channels,
                     std::make_shared<const std::vector<std::pair<float, float>>>(std::move(sound->slices))};
}

// Adapts the general picture scaler to the function kept::fitted expects. Four channels can be
// taken for granted, because `fitted` converts to RGBA before it calls this. The samples are
// copied, as the source is const.
kept::Picture picture_fit(const kept::Picture& rgba, std::uint32_t side) {
  picture::Decoded decoded;
  decoded.width = rgba.width;
  decoded.height = rgba.height;
  decoded.channels = 4;
  decoded.samples = rgba.pixels;
  auto fitted = picture::fit(decoded, side);
  return kept::Picture{fitted.width, fitted.height, 4, std::move(fitted.rgba)};
}

Look read_kept(std::string_view extension, std::span<const std::uint8_t> bytes, std::uint32_t pixels) {
  auto found = kept::read(extension, bytes);
  if (!found) return look::Failed{};
  // The image starts out null and stays so when the file gave only a caption. That is still a kept
  // look, not a failed one, so the caption can be shown.
  look::Kept look{nullptr, std::move(found->caption)};
  if (found->image) {
    auto fitted = kept::fitted(*found->image, pixels, picture_fit);
    look.image = into_image(fitted.width, fitted.height, std::move(fitted.pixels));
  }
  return look;
}

// `fetch` and `marks` matter only to models, and `pixels` is not used for sounds. Levels share the
// kept reader, which tells them apart by the extension.
Look read_kind(PreviewKind kind, std::string_view extension, std::span<const std::uint8_t> bytes,
               std::uint32_t pixels, const Fetch& fetch, const marks::Marks* marks) {
  switch (kind) {
    case PreviewKind::Picture:
      return read_picture(extension, bytes, pixels);
    case PreviewKind::Model:
      return read_model(extension, bytes, pixels, fetch, marks);
    case PreviewKind::Sound:
      return read_sound(extension, bytes);
    case PreviewKind::Kept:
    case PreviewKind::Level:
      return read_kept(extension, bytes, pixels);
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return look::Failed{};
}

}  // namespace

Look make_marked(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels, const Fetch& fetch,
                 const marks::Marks* marks) {
  const std::string extension = extension_of(path);
  const auto found = kind_of_extension(extension);
  if (!found) return look::Failed{};
  // The extension is settled before this, so an unknown one returns without starting a reader. The
  // lambda borrows its arguments, all of which outlive the call.
  auto made = crash::caught([&] { return read_kind(*found, extension, bytes, pixels, fetch, marks); });
  return made ? std::move(*made) : Look{look::Failed{}};
}

// Both an empty result from crash::caught and a failed look come back as nothing, so the caller
// cannot tell them apart.
std::optional<SharedImage> portrait(std::span<const std::uint8_t> bytes, std::uint32_t pixels) {
  auto made = crash::caught([&] { return read_picture("", bytes, pixels); });
  if (!made) return std::nullopt;
  if (const auto* picture = std::get_if<look::Picture>(&*made)) return picture->image;
  return std::nullopt;
}

}  // namespace tarnel::app::preview
