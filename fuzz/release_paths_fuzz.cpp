// A build's paths come from outside: any list of them (NUL-separated) is
// added without a crash, every path added is found again under its own
// spelling, and a decomposed name has nothing left to take apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "release/decompose.h"
#include "release/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tarnel::release::Paths paths;
  while (!text.empty()) {
    std::size_t nul = text.find('\0');
    std::string_view path = text.substr(0, nul);
    bool room = paths.has_room(path);
    if (!paths.add(path)) {
      if (!room) std::abort();
      auto spelled = paths.spelled(path);
      if (!spelled || spelled->path != path || spelled->is_folder || paths.has_room(path)) std::abort();
    }
    std::string decomposed = tarnel::release::fold_name(path);
    if (tarnel::release::fold_name(decomposed) != decomposed) std::abort();
    (void)tarnel::release::fold_name_composed(path);
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return 0;
}
