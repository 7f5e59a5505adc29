#pragma once
// The files of a hosted version as the ship's inspections read them: every
// path of the version's tree, and, when asked, the GUIDs Unity wrote into
// its ".meta" files.

#include <cstdint>
#include <string_view>

#include "error/error.h"
#include "inspect/files.h"
#include "ossel/ossel.h"

namespace tarnel::verbs::ossel::ship {

// A ".meta" file longer than this is not read for its GUID: real ones are
// a few hundred bytes, and a huge one would be read whole for one line.
inline constexpr std::uint64_t kMaxMetaLen = 1048576;

// `version` is a commit id in hexadecimal; any other text is "A commit is
// not named as one." (kind 13). Clash entries are listed by path but never
// read.
TarnelResult<inspect::Files> version_files(tarnel::ossel::Ossel& handle, std::string_view version,
                                           bool guids);

}  // namespace tarnel::verbs::ossel::ship
