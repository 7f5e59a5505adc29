// Release records come from the coordination server: any JSON is read
// without a crash, and what reads writes back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"
#include "release/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tarnel::Json::parse(text);
  if (!value) return 0;
  auto release = tarnel::release::Release::from_json(*value);
  if (release && tarnel::release::Release::from_json(release->to_json()) != release) std::abort();
  auto target = tarnel::release::Target::from_json(*value);
  if (target && tarnel::release::Target::from_json(target->to_json()) != target) std::abort();
  return 0;
}
