/*
 * Turns workspace and tree errors into the text a person reads, and then into the TarnelError the
 * rest of the program passes on. A tree error either gets a message of its own or is wrapped as a
 * WorkspaceError, whose to_string gives the text and whose kind decides the TarnelError's kind.
 * Paths refused as bad are quoted with escapes on the way.
 */
#include "workspace/error.h"
#include "error/error.h"
#include "text/text.h"

namespace tarnel::workspace {

namespace {

// Characters that show as nothing or move the text around: control
// characters and the format characters that some file systems ignore in
// names. A path holding one must show it, or two different paths would read
// the same in a message.
bool is_unprintable(char32_t c) {
  // Tab, newline, return and NUL fall in the first range too, but quote_with_escapes gives them
  // short escapes before it asks here. The later ranges hold zero-width characters, direction
  // marks and tags.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE0000 && c <= 0xE007F);
}

void append_byte_escape(std::string& out, unsigned char byte) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  out += "\\x";
  // The high half comes first and both digits are written, even for small values: 0xE9 gives
  // "\xe9" and 0x05 gives "\x05".
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0xF]);
}

}  // namespace

std::string quote_with_escapes(std::string_view rest) {
  std::string out = "\"";
  while (!rest.empty()) {
    const text::Utf8Char read = text::char_at(rest, 0);
    const std::size_t len = read.length;
    // A byte that starts no character is shown by its value: copied as it
    // is, it would show as a replacement character that names no byte.
    if (!read.valid) {
      append_byte_escape(out, static_cast<unsigned char>(rest.front()));
      // Only one byte is dropped, because the next may begin a whole character: the bytes of "a",
      // 0xFF and "b" come out as "a\xffb" in quotes.
      rest.remove_prefix(1);
      continue;
    }
    const char32_t c = read.c;
    switch (c) {
      case '"': out += "\\\""; break;
      // Without this, a name holding a backslash and an "n" would read the same as one holding a
      // newline.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_unprintable(c)) {
          text::append_escape(out, c);
        } else {
          out += rest.substr(0, len);
        }
    }
    rest.remove_prefix(len);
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
  // Reached only by a kind outside the enum. The switch has no default, so compilers can warn when
  // a new kind is given no message.
  return "Damaged data: unknown error.";
}

std::ostream& operator<<(std::ostream& out, const WorkspaceError& error) {
  return out << error.to_string();
}

}  // namespace tarnel::workspace

namespace tarnel {

TarnelError TarnelError::from(tree::TreeError error) {
  // Missing and NotSent must be picked out before the wrapping at the end, since only here do they
  // get a hint and the node's id as details. A tree error that arrives already wrapped in a
  // WorkspaceError goes straight to the other overload and shows its plain text.
  if (error.kind == tree::TreeErrorKind::Missing) {
    return TarnelError(
               "Part of this game's history is not on this computer, and Tarnel's server could "
               "not be asked for it.")
        .details("node " + error.id.to_hex())
        .hint("Check your internet connection and try again. Nothing was changed.");
  }
  if (error.kind == tree::TreeErrorKind::NotSent) {
    return TarnelError("Tarnel's server did not send part of this game's history as it was asked for.")
        .details("node " + error.id.to_hex())
        .hint("Nothing was changed. Try again later. If it keeps happening, something between this computer and "
              "the server is changing what it sends.");
  }
  return from(workspace::WorkspaceError::from_tree(std::move(error)));
}

TarnelError TarnelError::from(workspace::WorkspaceError error) {
  TarnelError out(error.to_string());
  // Kinds not named here keep the kind that TarnelError's constructor gave, so a new
  // WorkspaceErrorKind that callers must tell apart needs a case of its own.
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
