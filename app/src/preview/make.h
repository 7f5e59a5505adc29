#pragma once
// Turning a file's bytes into a Look by calling the reader of its kind.
// Every failure, including a thrown one, is a Failed look; the readers
// never see the path, only its lower-cased extension.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/preview/look.h"
#include "app/preview/marks/marks.h"

namespace tarnel::app::preview {

// Reads a file that a model refers to (a glTF's buffers and images), from
// the same version as the previewed file; nothing when it may not be read.
using Fetch = std::function<std::optional<std::string>(std::string_view reference)>;

// `marks`, when given, are the side's marks of a comparison of versions.
Look make_marked(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels, const Fetch& fetch,
                 const marks::Marks* marks = nullptr);

// A profile picture's bytes as an image of at most `pixels`, the format
// guessed from the bytes; nothing on any failure.
std::optional<SharedImage> portrait(std::span<const std::uint8_t> bytes, std::uint32_t pixels);

}  // namespace tarnel::app::preview
