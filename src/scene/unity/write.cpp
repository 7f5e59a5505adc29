// Unity's own layout: a top-level member at two spaces, a nested map's
// members two further in than their name, a list's "- " at its name's
// indentation, the first member of a map item on the "- " line.
#include <string>

#include "platform/bytes.h"
#include "scene/unity/document.h"
#include "scene/unity/format.h"

namespace tarnel::scene::unity {

namespace {

// Declared ahead because write_after_name, write_members and write_items call one another.
void write_members(std::string& out, const Node::Map& members, std::size_t indent, bool on_line);
void write_items(std::string& out, const Node::List& items, std::size_t indent, bool on_line);

// Finishes the line that holds a name. Each kind of node ends with a line feed, so the next member
// or item can start at once. A map goes two further in, while a list keeps the name's own
// indentation, which is where read_list looks for its dashes.
void write_after_name(std::string& out, const Node& node, std::size_t indent) {
  switch (node.kind()) {
    case Node::Kind::Empty: out += '\n'; break;
    case Node::Kind::Scalar:
      out += ' ';
      out += *node.if_scalar();
      out += '\n';
      break;
    case Node::Kind::Map:
      out += '\n';
      write_members(out, *node.if_map(), indent + 2, false);
      break;
    case Node::Kind::List:
      out += '\n';
      write_items(out, *node.if_list(), indent, false);
      break;
  }
}

void write_members(std::string& out, const Node::Map& members, std::size_t indent, bool on_line) {
  for (const Member& m : members) {
    // With `on_line` set, the first member follows a "- " already written: for an item at 2, that
    // member starts at column 4 and later ones are padded to 4.
    if (!on_line) out.append(indent, ' ');
    on_line = false;
    out += m.name;
    out += ':';
    write_after_name(out, m.node, indent);
  }
}

void write_items(std::string& out, const Node::List& items, std::size_t indent, bool on_line) {
  for (const Node& item : items) {
    if (!on_line) out.append(indent, ' ');
    on_line = false;
    out += "- ";
    switch (item.kind()) {
      case Node::Kind::Empty: out += '\n'; break;
      case Node::Kind::Scalar:
        out += *item.if_scalar();
        out += '\n';
        break;
      case Node::Kind::Map: write_members(out, *item.if_map(), indent + 2, true); break;
      case Node::Kind::List:
        // write_items would write nothing for an empty list, so the dash's line is ended here.
        if (item.if_list()->empty()) {
          out += '\n';
        } else {
          write_items(out, *item.if_list(), indent + 2, true);
        }
        break;
    }
  }
}

}  // namespace

platform::Bytes Document::write() const {
  std::string out;
  out += kYamlLine;
  out += '\n';
  out += kTagLine;
  out += '\n';
  for (const Object& o : objects) {
    out += kObjectStart;
    out += std::to_string(o.class_id);
    out += " &";
    out += file_id_text(o.file_id);
    if (o.stripped) out += kStripped;
    out += '\n';
    out += o.class_name;
    out += ':';
    write_after_name(out, o.node, 0);
  }
  out += tail;
  // Everything above is built with bare line feeds. For CRLF, each one gains a carriage return
  // here, those inside multi-line scalars and in `tail` included.
  if (!crlf) return platform::Bytes(out.begin(), out.end());
  platform::Bytes bytes;
  bytes.reserve(out.size() + out.size() / 16);
  for (char c : out) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  return bytes;
}

}  // namespace tarnel::scene::unity
