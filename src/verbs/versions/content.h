#pragma once
// Where the content of one version of one file lies, reading it, and
// fetching it onto this computer when it is a large file whose content is
// elsewhere. The previews show versions through these, comparing finds a
// side's content here, and bringing a version back checks and fetches the
// version first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::versions {

// Larger files are never read to look for a Git LFS pointer.
inline constexpr std::uint64_t kPointerSizeLimit = 1024;

namespace where {
struct Object {
  std::string id;  // a git object holding the bytes
  friend bool operator==(const Object&, const Object&) = default;
};
struct File {
  std::filesystem::path path;  // the folder's file, or a large file's object
  friend bool operator==(const File&, const File&) = default;
};
struct Missing {  // a large file whose content is not on this computer
  friend bool operator==(const Missing&, const Missing&) = default;
};
}  // namespace where

using Where = std::variant<where::Object, where::File, where::Missing>;

struct Content {
  Where place;
  // Changes whenever the content does, for callers that cache what they
  // make of a version: a git id, a large file's SHA-256, or
  // "folder-{size}-{mtime in ns}" for the folder's file.
  std::string key;
  std::uint64_t size = 0;  // a large file's is its pointer's

  friend bool operator==(const Content&, const Content&) = default;
};

// When a file was last modified, in nanoseconds since 1970 (links
// followed); 0 when that cannot be read.
std::int64_t modified_ns(const std::filesystem::path& file);

// Nothing when the version has no regular file at the path.
TarnelResult<std::optional<Content>> locate(context::Context& context, std::string_view version,
                                            std::string_view path);

// The bytes. A file is read only from the game folder or the large-file
// store; "That version's content is not on this computer yet." for
// Missing.
TarnelResult<std::string> read(context::Context& context, const Where& place);

// Makes the version's content available here (a large file is fetched with
// Git LFS) and gives where it lies, or nothing as locate.
TarnelResult<std::optional<Content>> download(context::Context& context, std::string_view version,
                                              std::string_view path);

// "That version of {path} is a large file whose content could not be
// downloaded."
TarnelError not_downloaded(std::string_view path, std::string_view details);

}  // namespace tarnel::verbs::versions
