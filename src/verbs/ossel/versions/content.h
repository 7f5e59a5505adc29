#pragma once
// Where one version of one file of a hosted game lies, for reading it,
// fetching it and comparing it. A stored version is named by its stored
// file's text form; the folder's own file by its path.

#include <optional>
#include <string>
#include <string_view>

#include "cas/types.h"
#include "context/context.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "verbs/versions/content.h"

namespace tarnel::verbs::ossel::versions {

// Stored here when this computer holds all of its content, else missing;
// nothing is fetched.
TarnelResult<verbs::versions::Content> content_of(tarnel::ossel::Ossel& ossel, const cas::FileSpec& spec);

// The version of the file that `name` names (empty: the folder's own), or
// nothing when it has none. A file of the folder's version that was never
// laid into the folder is missing, one removed here is nothing.
TarnelResult<std::optional<verbs::versions::Content>> find_version(context::Context& context,
                                                                   std::string_view name,
                                                                   std::string_view path);

// find_version after bringing the version's content here; for the empty
// name, a file of the folder's version that was never laid is laid first.
TarnelResult<std::optional<verbs::versions::Content>> download_version(context::Context& context,
                                                                       std::string_view name,
                                                                       std::string_view path);

// The bytes of a stored version named by its text form.
TarnelResult<std::string> read_stored(tarnel::ossel::Ossel& ossel, std::string_view spec_hex);

// One side of a comparison as text: empty for no side or no file, nothing
// when it is no text or larger than verbs::versions::kLargestCompared.
TarnelResult<std::optional<std::string>> compare_versions(context::Context& context,
                                                          const std::optional<std::string>& name,
                                                          std::string_view path);

}  // namespace tarnel::verbs::ossel::versions
