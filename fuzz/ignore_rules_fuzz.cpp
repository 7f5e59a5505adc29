// An ignore file of any bytes, and a path after the first NUL byte: every
// rule it gives is matched against the path and its last component, and the
// whole file is matched as one pattern.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ignore/code_points.h"
#include "ignore/glob.h"
#include "ignore/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel::ignore;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view file = input.substr(0, split);
  const std::u32string path =
      code_points(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
  const std::u32string_view last = std::u32string_view(path).substr(path.rfind(U'/') + 1);
  for (const Rule& rule : parse_rules(file)) {
    if (rule.pattern.empty()) __builtin_trap();
    (void)rule.glob.matches(path);
    (void)rule.glob.matches(last);
  }
  (void)Glob::compile(code_points(file)).matches(path);
  return 0;
}
