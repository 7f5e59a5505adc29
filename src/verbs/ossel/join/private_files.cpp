#include "verbs/ossel/join/private_files.h"

#include <algorithm>

#include "engine/engine.h"
#include "ignore/ignored.h"
#include "platform/file_kind.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/risky.h"

namespace tarnel::verbs::ossel::join {

std::string engine_ignore_lines(const std::filesystem::path& folder) {
  std::string lines;
  for (Engine found : engine::detect(folder)) {
    if (!lines.empty()) lines += '\n';
    lines += engine::gitignore(found);
  }
  return lines;
}

TarnelResult<void> refuse_private_files(const std::filesystem::path& folder,
                                        std::span<const std::string> allowed) {
  // Only the top `.gitignore` is stood in for: that is where the engine's
  // own lines would go.
  const bool has_own = platform::has_entry(folder / ".gitignore");
  const ignore::Ignored rules = has_own ? ignore::Ignored(folder) : ignore::Ignored(folder, engine_ignore_lines(folder));
  std::vector<std::string> findings;
  TARNEL_TRY(find_secret_files(folder, "", rules, allowed, findings));
  if (findings.empty()) return {};
  std::ranges::sort(findings);
  return std::unexpected(not_shareable(findings));
}

TarnelError not_shareable(std::span<const std::string> paths) {
  std::string lines;
  for (const std::string& path : paths) {
    if (!lines.empty()) lines += '\n';
    lines += "    " + path + ": looks like it holds passwords or keys";
  }
  return TarnelError("Not begun yet: " + text::plural(paths.size(), "file") + " should probably not be shared.\n" +
                     lines)
      .hint("If they should stay private, add their names to a .gitignore file in the folder and try again.")
      .kind(ErrorKind::PrivateFiles)
      .data(error_data::RiskyFiles{std::vector<std::string>(paths.begin(), paths.end())});
}

}  // namespace tarnel::verbs::ossel::join
