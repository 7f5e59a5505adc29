#pragma once
// The folder's own state files in `.tarnel`: `state` (the pieces of work the
// folder knows and where it stands), `seen` (the game's state as the server
// last gave it) and `log` (the folder's operation log).
//
// state: one object printed with a tab per level and a line feed, keys in
// this order:
//   {"work": name or null,
//    "works": {name: {"title", "agent", "head", "base", "sent", "shipped"}...},
//    "main": hex, "at": hex}
// Works are written in name order; absent values as null; ids as 64
// lower-case hex digits. Members not named here are ignored when reading
// and not written back.
//
// seen: the server's State in its compact form, no line feed. Anything that
// does not read is the empty State: it only says what was known last.
//
// The operations that write these hold the folder's busy lock.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cas/hash32.h"
#include "error/error.h"
#include "tolva_client/state.h"

namespace tarnel::ossel {

// One piece of work.
struct Work {
  std::string title;
  std::optional<std::string> agent;  // never empty
  cas::Hash32 base;                  // the commit it started from
  std::optional<cas::Hash32> head;   // its latest save
  std::optional<cas::Hash32> sent;   // its latest save sent to the server
  std::optional<cas::Hash32> shipped;
  friend bool operator==(const Work&, const Work&) = default;
};

struct Local {
  std::optional<std::string> work;  // the work in progress, one of `works`
  std::map<std::string, Work> works;
  cas::Hash32 main;  // main's head as this folder last knew it
  cas::Hash32 at;    // where the folder stands with no work in progress

  // `<folder>/.tarnel/<name>`.
  static std::filesystem::path path(const std::filesystem::path& folder, std::string_view name);

  // A missing or unreadable file is its I/O error; anything that does not
  // read says the folder's state is damaged.
  static TarnelResult<Local> read(const std::filesystem::path& folder);
  static TarnelResult<Local> from_text(std::string_view text);
  std::string to_text() const;
  // Replaces `state` atomically and durably.
  TarnelResult<void> save(const std::filesystem::path& folder) const;

  // The commit the folder's files stand on: the work in progress's head,
  // else its base; `at` with no work in progress.
  cas::Hash32 tip() const;
  // The piece of work in progress: none when `work` names none, names one
  // with no record, or names one that shipped whole (marked shipped and
  // with no save since).
  const std::pair<const std::string, Work>* in_progress() const;

  // Never fails.
  static tolva_client::State read_seen(const std::filesystem::path& folder);
  // Replaces `seen` atomically, without waiting for the disk.
  static TarnelResult<void> write_seen(const std::filesystem::path& folder,
                                       const tolva_client::State& state);

  // Appends an operation named by `verb` to the folder's log, with the
  // folder standing on `tree` and the heads of the works and of main.
  TarnelResult<void> record(const std::filesystem::path& folder, std::string_view verb,
                            const cas::Hash32& tree) const;

  friend bool operator==(const Local&, const Local&) = default;
};

}  // namespace tarnel::ossel
