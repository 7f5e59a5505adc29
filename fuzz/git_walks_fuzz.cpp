// Teammates' commits as the history's one walk lists them, and git settings
// as "config -z --get-regexp" lists them, read from any bytes: the readers
// never crash, a straight work's line and fork point come from the input,
// and every setting's key is a piece of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "git/config_entries.h"
#include "text/text.h"
#include "verbs/versions/work_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace tarnel::verbs::versions;
  WorkWalk walk = WorkWalk::read(text);
  for (std::string_view piece : tarnel::text::split(text, '\x01')) {
    std::string tip(piece.substr(0, piece.find('\0')));
    Fork fork = walk.fork_of(tip);
    if (const auto* work = std::get_if<StraightWork>(&fork)) {
      if (work->line.empty() || text.find(work->base) == std::string_view::npos) std::abort();
      (void)agent_along(*work);
    }
  }
  for (const auto& entry : tarnel::git::read_config_entries(text)) {
    if (text.find(entry.key) == std::string_view::npos) std::abort();
  }
  return 0;
}
