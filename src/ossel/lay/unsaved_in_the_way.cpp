/*
 * Words the refusal in one of two ways, by whether the ignore rules leave out every path given;
 * both carry the same kind, so callers can tell the case without reading the text.
 */
#include "ossel/lay/unsaved_in_the_way.h"

#include <algorithm>

#include "ignore/ignored.h"
#include "ossel/ossel.h"
#include "text/text.h"

namespace tarnel::ossel {

TarnelError unsaved_in_the_way(const Ossel& ossel, std::span<const std::string> paths) {
  const ignore::Ignored ignored(ossel.folder());
  const std::string files = text::file_list(paths, kUnsavedPathsNamed);
  // Counts all the paths, not just those named, so the pronouns fit the whole list.
  const bool one = paths.size() == 1;
  const std::string them = one ? "it" : "them";
  const bool all_left_out =
      std::ranges::all_of(paths, [&](const std::string& path) { return ignored.has(path, false); });
  // One path that is not ignored decides the wording for all: five ignored files and one edited
  // file are reported as changes.
  if (!all_left_out) {
    return TarnelError("Teammates have shipped changes to " + files + ", and you have changed " +
                       them + " here too.")
        .hint("Nothing was moved, so your changes are as you left them.")
        .kind(ErrorKind::UnsavedInTheWay);
  }
  const std::string they_are = one ? "it is" : "they are";
  return TarnelError("Teammates have shipped " + files + ", and you have " + them +
                     " here as files of your own, which .gitignore leaves out.")
      .hint("Move " + them + " somewhere else, or delete " + them + " if " + they_are +
            " not needed. Then try again.")
      .hint("Nothing was moved, so everything is as you left it.")
      .kind(ErrorKind::UnsavedInTheWay);
}

}  // namespace tarnel::ossel
