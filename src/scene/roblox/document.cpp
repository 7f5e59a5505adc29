/*
 * Entry points that choose between the binary and XML codecs. Reading decides by the leading
 * bytes, writing by the form stored in the document. Sharing property blocks with another version
 * concerns the binary path alone.
 */
#include "scene/roblox/document.h"

#include <algorithm>

#include "platform/try.h"
#include "scene/roblox/binary_format.h"
#include "scene/roblox/earlier_things.h"

namespace tarnel::scene::roblox {

Document Document::make(Form form) {
  Document doc;
  doc.form = form;
  return doc;
}

SceneResult<Document> Document::parse(std::span<const std::uint8_t> bytes) { return parse(bytes, nullptr, nullptr); }

SceneResult<Document> Document::parse(std::span<const std::uint8_t> bytes, const EarlierThings* beside,
                                      EarlierThings* gives) {
  // The size test must come first, since std::equal reads as many bytes as the magic has. Shorter
  // data, even empty, goes to the XML parser.
  if (bytes.size() >= binary::kMagic.size() && std::equal(binary::kMagic.begin(), binary::kMagic.end(), bytes.begin())) {
    return parse_binary(bytes, beside, gives);
  }
  return parse_xml(bytes);
}

SceneResult<Document> Document::parse_beside(std::span<const std::uint8_t> bytes, const Document& earlier) {
  EarlierThings things;
  // Given before parsing starts, because a reader waiting on an unsettled table would block
  // forever.
  things.give(EarlierThings::of(earlier));
  return parse(bytes, &things, nullptr);
}

SceneResult<Bytes> Document::write() const { return form == Form::Binary ? write_binary() : write_xml(); }

// The pointer leads into doc.notes and lasts only as long as that entry.
const Note* roblox_note_of(const Document& doc, const graph::EntityId& id) {
  auto it = doc.notes.find(id);
  return it == doc.notes.end() ? nullptr : &it->second;
}

SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes) {
  auto doc = TARNEL_TRY(Document::parse(bytes));
  return std::move(doc).into_graph();
}

}  // namespace tarnel::scene::roblox
