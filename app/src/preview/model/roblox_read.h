#pragma once
// The preview's own reader of Roblox places and models: for every instance
// its class, frame, size, shape, colour and transparency and, with marks,
// its place in the instance tree; the drawn instances become the solids of
// a Model. Everything else in the file is skipped unread.
//
// Nothing for a file it cannot read or that passes a limit. A fault that
// concerns only the instance tree drops the marks and keeps the picture.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/preview/model/model.h"

namespace tarnel::app::preview::model::roblox {

inline constexpr std::size_t kMaxParts = 200'000;

// Binary files begin "<roblox!"; everything else is taken as the XML form.
std::optional<Model> read(std::span<const std::uint8_t> bytes, bool with_spots);

std::optional<Model> binary(std::span<const std::uint8_t> bytes, bool with_spots);
// Parsed with document type declarations refused and at most 40,000,000
// nodes, counted before any tree is built.
std::optional<Model> xml(std::span<const std::uint8_t> bytes, bool with_spots);

// The parts as solids, in order; nothing for an empty list or a model past
// its limits. `part_count` is the number of parts.
struct Part;
std::optional<Model> finish(const std::vector<Part>& parts, bool with_spots);

}  // namespace tarnel::app::preview::model::roblox
