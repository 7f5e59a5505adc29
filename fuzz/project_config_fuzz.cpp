// The project file is the game's own text, whoever wrote it: any bytes are
// read to settings or to a worded refusal, never to a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto config = tarnel::project::read_config(bytes);
  if (!config && config.error().message().empty()) std::abort();
  if (config && config->release && config->release->targets.empty()) std::abort();
  return 0;
}
