#pragma once
// The three-way merge of one Roblox file, binary or XML: the scenes merge
// thing by thing, the parts of the file that belong to no thing merge as
// whole values, the result is applied to ours' document and written, and the
// written file is read back and checked against the merged scene before its
// bytes are handed out.

#include <span>

#include "scene/graph/scene_conflict.h"
#include "scene/roblox/document.h"

namespace tarnel::scene::roblox {

// Base, ours, theirs. When a side changed nothing (byte for byte) the other
// side's bytes come back unread.
SceneResult<graph::SceneMerge> merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> ours,
                                     std::span<const std::uint8_t> theirs);

// Takes into ours' XML spellings what theirs changed and ours did not:
// leads around Items and their property elements.
void merge_xml_notes(Document& ours, const Document& base, const Document& theirs);

}  // namespace tarnel::scene::roblox
