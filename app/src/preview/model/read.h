#pragma once
// model::read: the one way into the model previews. It picks the reader by
// the file's extension and checks what the reader made, so that every model
// reaching the renderer keeps the record's invariants whatever the reader
// did. Nothing for any failure: the file is then shown without a picture.
//
// A pure function of its inputs, safe to call from several threads at once;
// `fetch` is called only from the calling thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/preview/model/fetch.h"
#include "app/preview/model/model.h"

namespace tarnel::app::preview::model {

// `extension` is lower case without its dot and compared as exact bytes.
// With `with_spots`, readers that know parts (glTF, Roblox) fill `spots`
// and `spot_of` for marks; otherwise both stay empty.
std::optional<Model> read(std::string_view extension, std::span<const std::uint8_t> bytes, const Fetch& fetch,
                          bool with_spots);

// The record's invariants: at least one triangle, within the limits, every
// index inside `vertices`, `colours` and `spot_of` empty or one per triangle.
bool holds_together(const Model& model);

}  // namespace tarnel::app::preview::model
