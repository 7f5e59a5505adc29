#pragma once
// The options of `tarnel ddc`, each written as "--name=value" or as the
// name followed by the value; `--lan` takes its address only with "=".

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "platform/socket_address.h"

namespace tarnel::ddc {

struct Options {
  std::uint16_t port = 8577;
  std::uint16_t unity_port = 8578;
  std::string unity_namespace = "default";
  std::vector<platform::SocketAddress> peers;
  std::chrono::seconds patience{3};
  std::optional<std::string> lan;  // the address to answer the network from
};

TarnelResult<Options> parse_options(std::span<const std::string> args);

}  // namespace tarnel::ddc
