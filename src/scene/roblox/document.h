#pragma once
// A Roblox place or model (binary .rbxl/.rbxm or XML .rbxlx/.rbxmx) as read:
// the scene graph of its things, plus everything needed to write the file
// back as it stood, so that a merge changing one thing changes only the
// bytes of that thing.
//
// A Document is a plain value owned by its caller; nothing in it is shared
// with other documents except the immutable XML spellings of its notes and,
// for documents read beside another, property blocks, which copy on change.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "scene/graph/scene_graph.h"
#include "scene/roblox/notes.h"
#include "scene/error.h"

namespace tarnel::scene::roblox {

using Bytes = platform::Bytes;

enum class Form : std::uint8_t { Xml, Binary };

// The spelling of one XML property element: kept only where the writer
// would not produce it itself.
struct PropNote {
  std::optional<std::string> raw;  // the element as written, when it differs from `canonical`
  std::string canonical;           // the canonical element it was compared with
  std::optional<std::string> lead;  // the text before it, unless standard indentation
  friend bool operator==(const PropNote&, const PropNote&) = default;
};

// A start tag as written, with the canonical tag it was compared with.
struct KeptTag {
  std::string written;
  std::string canonical;
  friend bool operator==(const KeptTag&, const KeptTag&) = default;
};

enum class PropsState : std::uint8_t { None, WithBody, SelfClosing };

// The spelling of one XML Item. Every text is absent where it equals what the
// writer makes by itself; "level" is the Item's nesting level (1 for a child
// of the roblox element), and standard indentation is a line feed and that
// many tabs.
struct XmlNote {
  std::optional<std::string> lead;
  std::optional<KeptTag> tag;
  bool self_closing = false;
  PropsState props_state = PropsState::None;
  std::optional<std::string> props_lead;
  std::optional<std::string> props_tag;       // unless exactly "<Properties>"
  std::optional<std::string> props_end_lead;
  std::optional<std::vector<std::string>> order;  // property names in file order, unless ascending
  std::map<std::string, PropNote> prop_notes;
  std::optional<std::string> end_lead;
  std::optional<std::string> end_tag;  // unless exactly "</Item>"
  friend bool operator==(const XmlNote&, const XmlNote&) = default;
};

// A binary property column the reader could not decode, written back byte
// for byte while its class keeps exactly the same things in the same order.
struct Opaque {
  std::string class_name;
  std::vector<graph::EntityId> ids;  // the class's things in INST order
  std::string property;
  Bytes bytes;  // the column after the type id byte
  std::uint8_t service = 0;
  std::uint8_t type_id = 0;
  friend bool operator==(const Opaque&, const Opaque&) = default;
};

// A binary chunk of a kind the reader does not interpret.
struct KeptChunk {
  bool before_first_inst = false;
  std::array<std::uint8_t, 4> name{};
  Bytes payload;  // unpacked
  friend bool operator==(const KeptChunk&, const KeptChunk&) = default;
};

// An XML top-level element other than Item and SharedStrings, with the text
// before it.
struct KeptElement {
  std::string lead;
  std::string text;
  friend bool operator==(const KeptElement&, const KeptElement&) = default;
};

using MetaPairs = std::vector<std::pair<Bytes, Bytes>>;

// The start tag written for a new XML file.
inline constexpr std::string_view kDefaultFirstLine =
    "<roblox xmlns:xmime=\"http://www.w3.org/2005/05/xmlmime\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"http://www.roblox.com/roblox.xsd\" version=\"4\">";

// The parts of a file that belong to no thing; a merge takes each as one value.
struct FileParts {
  std::vector<KeptChunk> chunks;             // binary
  std::vector<Opaque> opaque;                // binary
  std::string first_line = std::string(kDefaultFirstLine);  // XML: through the roblox start tag
  std::vector<KeptElement> before_items;     // XML: before the first Item
  std::vector<KeptElement> after_items;      // XML: after the first Item
  std::string tail = "</roblox>";            // XML: from </roblox> to the end
  std::optional<MetaPairs> meta;             // binary META; absent differs from empty
  std::optional<std::string> before_close;   // XML: before </roblox>, unless one line feed
  friend bool operator==(const FileParts&, const FileParts&) = default;
};

// One shared string: binary, the 16-byte hash and the bytes of an SSTR entry;
// XML, the md5 attribute text and the inner text of a SharedString element.
//
// Newer binary files write sixteen zero bytes in place of every hash. Such
// an entry is keyed by the first 16 bytes of the BLAKE3 hash of its bytes,
// so that values name their own entry and the same bytes get the same key
// in every version of a file, and it is written back with the zero hash.
struct SharedEntry {
  Bytes key;
  Bytes value;
  bool zero_hash = false;
  friend bool operator==(const SharedEntry&, const SharedEntry&) = default;
};

// The XML SharedStrings element as read.
struct XmlShared {
  bool has_body = false;
  std::size_t body_end = 0;     // in `text`: where new entries go
  std::string lead;
  std::string text;             // start tag through end tag
  std::size_t after_index = 0;  // how many after_items stood before it
  std::size_t count = 0;        // entries of `shared` it holds
};

class EarlierThings;

struct Document {
  Form form = Form::Xml;
  graph::SceneGraph graph;
  Notes notes;
  std::vector<SharedEntry> shared;
  std::optional<XmlShared> xml_shared;
  FileParts file;
  Bytes end_payload = {'<', '/', 'r', 'o', 'b', 'l', 'o', 'x', '>'};
  Bytes trailing;
  std::array<std::uint8_t, 8> reserved{};
  bool had_shared_chunk = false;
  std::uint8_t chunk_mode = 1;  // 0 stored, 1 LZ4, 2 Zstandard

  // An empty document of the form, with the defaults of a new file.
  static Document make(Form form);

  // Binary when the data begins with "<roblox!", else XML; the file's name
  // plays no part.
  static SceneResult<Document> parse(std::span<const std::uint8_t> bytes);
  // The same document, read beside an earlier version of the file: a
  // binary file's things whose properties are all those of the earlier
  // thing with the same number share its property block instead of
  // holding their own copy.
  static SceneResult<Document> parse_beside(std::span<const std::uint8_t> bytes, const Document& earlier);
  // For versions read side by side: beside the blocks another reader gives
  // out, and giving out this one's (either may be null; XML files do
  // neither, and a reader that gives nothing leaves `gives` open).
  static SceneResult<Document> parse(std::span<const std::uint8_t> bytes, const EarlierThings* beside,
                                     EarlierThings* gives);
  // In the form the document was read in. Never changes the document.
  SceneResult<Bytes> write() const;
  SceneResult<Bytes> write_xml() const;
  SceneResult<Bytes> write_binary() const;

  // Makes the document carry `merged`: notes move over by id, or are copied
  // from the first of `others` that has one; shared strings the scene uses
  // and the document lacks are copied from `others` too.
  SceneResult<void> apply(graph::SceneGraph merged, std::span<const Document* const> others);

  graph::SceneGraph into_graph() && { return std::move(graph); }
};

const Note* roblox_note_of(const Document& doc, const graph::EntityId& id);

// The graph alone.
SceneResult<graph::SceneGraph> read_graph(std::span<const std::uint8_t> bytes);

SceneResult<Document> parse_xml(std::span<const std::uint8_t> bytes);
SceneResult<Document> parse_binary(std::span<const std::uint8_t> bytes, const EarlierThings* beside = nullptr,
                                   EarlierThings* gives = nullptr);

}  // namespace tarnel::scene::roblox
