#include "platform/host_name.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace tarnel::platform {

std::string host_name() {
  // One byte more than the longest name, so that a cut name still ends.
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size() - 1));
}

}  // namespace tarnel::platform
