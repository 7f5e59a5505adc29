#pragma once
// What the game folder gets for a path in clash when a version is laid into
// it, and whether a file can be treated as text.

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "cas/types.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "platform/bytes.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::ossel::combine {

namespace folder_copy {
// A stored file to lay.
struct File {
  cas::FileSpec spec;
  friend bool operator==(const File&, const File&) = default;
};
// Bytes to write with a mode.
struct Bytes {
  platform::Bytes bytes;
  std::uint16_t mode = 0;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
// The path gets no file.
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
}  // namespace folder_copy
using FolderCopy = std::variant<folder_copy::File, folder_copy::Bytes, folder_copy::Nothing>;

// A text clash shows its draft or its versions with marker lines; a scene
// clash shows mine's side settled by parts, where that can be done; any
// other shows mine's file, else theirs', else nothing. Fails only when a
// stored version cannot be read.
TarnelResult<FolderCopy> clash_in_folder(Ossel& handle, const Clash& clash);

// Not for kinds never combined as text, else whether none of the first
// 8000 bytes is a NUL byte.
bool looks_like_text(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace tarnel::ossel::combine
