/*
 * Writes a Document back to bytes, as plain JSON text or wrapped in a .glb container. When the
 * text it was read from is at hand, write_json_kept walks the new value next to the old one and
 * copies each unchanged part from that text; the rest goes through write_json, which lays it out
 * by the Style. The container is built around the finished text, and its total length is filled in
 * last.
 */
#include <cstdio>

#include "platform/byte_order.h"
#include "scene/gltf/document.h"
#include "scene/gltf/glb_format.h"

namespace tarnel::scene::gltf {

namespace {

// Takes one UTF-16 unit, at most 0xFFFF: six characters and the terminator then fit the buffer.
void append_escape(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// The code point of the UTF-8 sequence at `i`, and its length; a byte that
// starts no sequence counts as itself, one byte long.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text also counts as a single byte, which keeps the loop
  // below from reading past the end.
  if (len == 1 || i + len > s.size()) return {b, 1};
  // The mask strips the length bits of the first byte. For C3 A9 the length is 2, the mask is
  // 0x1F, and 3 << 6 | 0x29 gives 0xE9.
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, len};
}

}  // namespace

void write_break(const Style& style, std::string& out, std::size_t depth) {
  // Without an indent there are no line breaks at all, so the whole value is written on one line.
  if (!style.indent) return;
  out += style.newline;
  for (std::size_t i = 0; i < depth; ++i) out += *style.indent;
}

void write_json_string(const Style& style, std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          append_escape(out, c);
        } else if (c >= 0x80 && style.ascii) {
          auto [cp, len] = decode_utf8(text, i);
          if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_escape(out, 0xD800 + static_cast<unsigned>(cp >> 10));
            append_escape(out, 0xDC00 + static_cast<unsigned>(cp & 0x3FF));
          } else {
            append_escape(out, static_cast<unsigned>(cp));
          }
          i += len;
          // The index has already moved past the whole sequence, so the increment after the switch
          // must be skipped.
          continue;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void write_json(const Style& style, std::string& out, const Json& value, std::size_t depth) {
  switch (value.kind()) {
    case Json::Kind::Null: out += "null"; return;
    case Json::Kind::Bool: out += *value.if_bool() ? "true" : "false"; return;
    // The number's stored text goes out unchanged, so no digits are lost or reformatted.
    case Json::Kind::Number: out += value.if_number()->text; return;
    case Json::Kind::String: write_json_string(style, out, *value.if_string()); return;
    case Json::Kind::Array: {
      const auto& items = *value.if_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += style.comma;
        write_break(style, out, depth + 1);
        write_json(style, out, items[i], depth + 1);
      }
      write_break(style, out, depth);
      out += ']';
      return;
    }
    case Json::Kind::Object: {
      const auto& members = *value.if_object();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += style.comma;
        write_break(style, out, depth + 1);
        write_json_string(style, out, members[i].first);
        out += style.colon;
        write_json(style, out, members[i].second, depth + 1);
      }
      write_break(style, out, depth);
      out += '}';
      return;
    }
  }
}

// `was` and `span` must describe the same old value, one as parsed and one as a range in
// source.text. Either may be null, and the value is then laid out afresh. Old and new values are
// descended together, so copied text sits at the depth it had before.
void write_json_kept(const Style& style, std::string& out, const Json& value, std::size_t depth,
                     const SourceText& source, const Json* was, const Span* span) {
  if (!was || !span) return write_json(style, out, value, depth);
  if (*was == value) {
    out.append(source.text, span->begin, span->end - span->begin);
    return;
  }
  const auto* items = value.if_array();
  const auto* old_items = was->if_array();
  const auto* members = value.if_object();
  const auto* old_members = was->if_object();
  // Going deeper makes sense only for array against array or object against object. A value that
  // changed its kind is written anew.
  if ((!items || !old_items) && (!members || !old_members)) return write_json(style, out, value, depth);
  if ((items && items->empty()) || (members && members->empty())) return write_json(style, out, value, depth);
  // The counts differ when the old text repeated a member name, since its spans were then dropped.
  // The children get no span in that case and are laid out by the Style, even if unchanged.
  const bool spans = old_items ? span->items.size() == old_items->size() : span->items.size() == old_members->size();
  out += items ? '[' : '{';
  const std::size_t n = items ? items->size() : members->size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += style.comma;
    write_break(style, out, depth + 1);
    const Json* old = nullptr;
    const Span* old_span = nullptr;
    if (items) {
      // Elements are paired by position. After an insertion at the front each one is compared with
      // its former neighbour, and those that differ are laid out again.
      if (i < old_items->size()) old = &(*old_items)[i], old_span = spans ? &span->items[i] : nullptr;
      write_json_kept(style, out, (*items)[i], depth + 1, source, old, old_span);
      continue;
    }
    const auto& [name, member] = (*members)[i];
    // Members are paired by name, so adding, removing or moving one does not stop the others from
    // being copied.
    for (std::size_t k = 0; k < old_members->size(); ++k) {
      if ((*old_members)[k].first == name) {
        old = &(*old_members)[k].second;
        old_span = spans ? &span->items[k] : nullptr;
        break;
      }
    }
    write_json_string(style, out, name);
    out += style.colon;
    write_json_kept(style, out, member, depth + 1, source, old, old_span);
  }
  write_break(style, out, depth);
  out += items ? ']' : '}';
}

void put_glb_chunk(Bytes& out, std::uint32_t type, std::span<const std::uint8_t> data, bool pad,
                   std::uint8_t pad_byte) {
  // The outer remainder turns 4 into 0: 10 bytes get 2 of padding, 12 bytes get none. The length
  // written below includes the padding.
  const std::size_t padding = pad ? (4 - data.size() % 4) % 4 : 0;
  platform::le::append32(out, static_cast<std::uint32_t>(data.size() + padding));
  platform::le::append32(out, type);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), padding, pad_byte);
}

Bytes Document::write() const {
  std::string text;
  if (source) {
    // Keeps whatever stood before the root value, such as leading blank lines.
    text.append(source->text, 0, source->root.begin);
    write_json_kept(style, text, json, 0, *source, &source->value, &source->root);
  } else {
    write_json(style, text, json, 0);
  }
  text += style.tail;
  if (!glb) return Bytes(text.begin(), text.end());
  Bytes out(glb::kMagic, glb::kMagic + 4);
  platform::le::append32(out, glb::kVersion);
  // Holds the place of the total length, which is stored at offset 8, after the magic and the
  // version, once all chunks are in.
  platform::le::append32(out, 0);
  put_glb_chunk(out, glb::kJsonChunk, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                glb->pad, glb::kJsonPad);
  if (glb->bin) put_glb_chunk(out, glb::kBinChunk, *glb->bin, glb->pad, glb::kBinPad);
  out.insert(out.end(), glb->rest.begin(), glb->rest.end());
  platform::le::store32(out.data() + 8, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace tarnel::scene::gltf
