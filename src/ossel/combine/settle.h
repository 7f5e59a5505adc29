#pragma once
// What becomes of an open clash once the user has worked on it in the
// folder: a clash whose file was removed, replaced or freed of its marker
// lines is settled with what the folder holds; a text file that still holds
// clash blocks becomes the clash's new versions, so edits made outside the
// blocks reach both sides and only the blocks stay in clash.

#include <optional>
#include <string_view>
#include <variant>

#include "error/error.h"
#include "ossel/combine/versions.h"
#include "ossel/commit.h"

namespace tarnel::ossel::combine {

namespace settling {
// The path takes this version (none removes it).
struct Settled {
  Version version;
  friend bool operator==(const Settled&, const Settled&) = default;
};
// The path stays in clash with this record, marked begun.
struct StillClashing {
  Clash clash;
  friend bool operator==(const StillClashing&, const StillClashing&) = default;
};
}  // namespace settling
using Settling = std::variant<settling::Settled, settling::StillClashing>;

// `folder`: the folder's file as stored, none when the user removed it.
// `text`: the file's bytes, given only for a clash of kind text whose file
// counts as text. Fails only when a stored version cannot be read or a new
// one cannot be stored.
TarnelResult<Settling> clash_from_folder(Ossel& handle, const Clash& clash, const Version& folder,
                                         std::optional<std::string_view> text);

// The version the clash now settles to when its three versions combine (a
// removal when they agree on none); nothing while they still clash.
TarnelResult<std::optional<Version>> settle_entry(Ossel& handle, const Clash& clash);

}  // namespace tarnel::ossel::combine
