#pragma once
// Where a batch finds the versions of files: the core's versions
// operations in a window-mode context for the game folder, behind a seam
// so that the cache's own rules can be shown without a repository.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "verbs/versions/content.h"

namespace tarnel::app::preview {

// Larger contents are never read.
inline constexpr std::uint64_t kLargestRead = 536870912;

class Shelf {
 public:
  virtual ~Shelf() = default;
  virtual TarnelResult<std::optional<verbs::versions::Content>> locate(std::string_view version, std::string_view path) = 0;
  virtual TarnelResult<std::optional<verbs::versions::Content>> download(std::string_view version,
                                                                       std::string_view path) = 0;
  virtual TarnelResult<std::string> read(const verbs::versions::Content& content) = 0;
  virtual const std::filesystem::path& folder() const = 0;
};

using OpenShelf = std::function<TarnelResult<std::unique_ptr<Shelf>>(const std::filesystem::path& folder)>;

// The core's versions of the game in `folder`.
TarnelResult<std::unique_ptr<Shelf>> open_core_shelf(const std::filesystem::path& folder);

// The bytes, when the content lies here and is at most kLargestRead.
std::optional<std::string> read_content(Shelf& shelf, const verbs::versions::Content& content);

// A file that a model in `path` refers to, from the same version: no
// absolute references, no drive letters, nothing above the game's top, and
// no file that a link takes out of the game folder.
std::optional<std::string> read_beside(Shelf& shelf, std::string_view version, std::string_view path,
                                       std::string_view reference);

}  // namespace tarnel::app::preview
