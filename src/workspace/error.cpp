#include "workspace/error.h"
#include "error/error.h"

#include <cstdio>

namespace tarnel::workspace {

std::string quote_with_escapes(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string WorkspaceError::to_string() const {
  switch (kind) {
    case WorkspaceErrorKind::Io:
      return io.message();
    case WorkspaceErrorKind::Tree:
      return tree.to_string();
    case WorkspaceErrorKind::Pack:
    case WorkspaceErrorKind::Bao:
      return text;
    case WorkspaceErrorKind::Damaged:
      return "Damaged data: " + text + ".";
    case WorkspaceErrorKind::ChunkNowhere:
      return "Chunk " + chunk.to_hex() + " is not on this computer, and nobody who was asked has it.";
    case WorkspaceErrorKind::BadPath:
      return quote_with_escapes(text) + " cannot be the path of a file in a game.";
    case WorkspaceErrorKind::Unsaved:
      return text + " has changes that are not saved.";
    case WorkspaceErrorKind::NoSuchFile:
      return "There is no file " + text + ".";
    case WorkspaceErrorKind::InClash:
      return text + " is in a clash, so there is no one version of it to put in the folder.";
    case WorkspaceErrorKind::NotEmpty:
      return text + " already has something in it.";
    case WorkspaceErrorKind::NotYet:
      return "Tarnel cannot do this yet: " + text + ".";
  }
  return "Damaged data: unknown error.";
}

std::ostream& operator<<(std::ostream& out, const WorkspaceError& error) {
  return out << error.to_string();
}

}  // namespace tarnel::workspace

namespace tarnel {

TarnelError TarnelError::from(tree::TreeError error) {
  if (error.kind == tree::TreeErrorKind::Missing) {
    return TarnelError(
               "Part of this game's history is not on this computer, and Tarnel's server could "
               "not be asked for it.")
        .details("node " + error.id.to_hex())
        .hint("Check your internet connection and try again. Nothing was changed.");
  }
  return from(workspace::WorkspaceError::from_tree(std::move(error)));
}

TarnelError TarnelError::from(workspace::WorkspaceError error) {
  TarnelError out(error.to_string());
  switch (error.kind) {
    case workspace::WorkspaceErrorKind::Io:
    case workspace::WorkspaceErrorKind::Damaged:
      out.set_kind(ErrorKind::Broken);
      break;
    case workspace::WorkspaceErrorKind::Unsaved:
      out.set_kind(ErrorKind::UnsavedInTheWay);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace tarnel
