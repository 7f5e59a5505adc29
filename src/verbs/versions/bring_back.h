#pragma once
// Bringing an older version of one file back into the game folder, as an
// unsaved change like any other: nothing is committed, shipped or sent. It
// refuses while git is in the middle of another operation, for a version
// that names nothing or has no such file, and when the file has unsaved
// changes that the caller has not agreed to replace (kind 9).
//
// On a hosted game the same steps are taken through the hosted backend, and
// two of them are open to callers on their own: laying one stored file and
// the test of unsaved changes (both refuse a game kept in git).

#include <string>
#include <string_view>

#include "cas/types.h"
#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::versions {

struct BringBack {
  std::string path;     // relative to the game folder
  std::string version;  // anything git resolves to a commit
  bool replace = false;  // unsaved changes to the file may be replaced
};

struct BroughtBack {
  std::string path;
  std::string version;   // the full id brought back
  bool changed = false;  // false when the folder held that content already

  friend bool operator==(const BroughtBack&, const BroughtBack&) = default;
};

TarnelResult<BroughtBack> bring_back(context::Context& context, const BringBack& request);

// The refusals and the closing hint that bringing back words the same on
// both kinds of game.
TarnelError has_no_file(std::string_view path);
TarnelError would_replace_unsaved(context::Context& context, std::string_view path);
void say_how_to_keep(context::Context& context, bool on_unshipped_work);

TarnelResult<void> bring_back_file(context::Context& context, std::string_view path, const cas::FileSpec& spec);

TarnelResult<bool> has_unsaved_changes(context::Context& context, std::string_view path);

}  // namespace tarnel::verbs::versions
