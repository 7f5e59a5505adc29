/*
 * Turns the command-line arguments into an Options value, or into the error for the first argument
 * that does not fit. The loop splits each argument into name and value and checks the name against
 * one table; a second step then checks the value and stores it. Options not named keep their
 * defaults, and a repeated one overwrites the earlier value, except peers, which add up.
 */
#include "ddc/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tarnel::ddc {
namespace {

constexpr std::string_view kSeeHelp = "See: tarnel ddc --help";
// Each name here needs its branch in `take`, which reports success for a name it has no branch
// for.
constexpr std::string_view kNames[] = {"--port", "--unity-port", "--unity-namespace", "--peer", "--patience", "--lan"};

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t most) {
  // Nineteen digits always fit in 64 bits, so the conversion below cannot overflow and its result
  // needs no check.
  if (text.empty() || text.size() > 19 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > most) return std::nullopt;
  return value;
}

bool is_ip_address(std::string_view text) {
  // The parser is given a port as well, so port 0 is added; a colon marks IPv6, which needs
  // brackets: "::1" becomes "[::1]:0".
  const std::string with_port = text.find(':') == std::string_view::npos
                                    ? std::string(text) + ":0"
                                    : "[" + std::string(text) + "]:0";
  return platform::SocketAddress::parse(with_port).has_value();
}

TarnelResult<void> take(Options& options, std::string_view name, const std::string& value) {
  if (name == "--port" || name == "--unity-port") {
    auto port = whole_number(value, 65535);
    if (!port) return std::unexpected(TarnelError(value + " is not a port: those are numbers up to 65535."));
    (name == "--port" ? options.port : options.unity_port) = static_cast<std::uint16_t>(*port);
  } else if (name == "--unity-namespace") {
    options.unity_namespace = value;
  } else if (name == "--peer") {
    auto peer = platform::SocketAddress::parse(value);
    if (!peer) {
      return std::unexpected(TarnelError(value + " is not an address and a port, such as 192.168.1.20:40100."));
    }
    options.peers.push_back(*peer);
  } else if (name == "--patience") {
    auto seconds = whole_number(value, 60);
    if (!seconds || *seconds == 0) {
      return std::unexpected(TarnelError(value + " is not a number of seconds from 1 to 60."));
    }
    options.patience = std::chrono::seconds(*seconds);
  } else if (name == "--lan") {
    if (!is_ip_address(value)) return std::unexpected(TarnelError(value + " is not an address of this computer."));
    options.lan = value;
  }
  return {};
}

}  // namespace

TarnelResult<Options> parse_options(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    // Without an equals sign the count is npos, and the name is the whole argument.
    const std::string_view name = std::string_view(arg).substr(0, equals);
    if (std::ranges::find(kNames, name) == std::end(kNames)) {
      return std::unexpected(TarnelError("Tarnel does not know what to do with " + arg + ".").hint(kSeeHelp));
    }
    if (equals != std::string::npos) {
      if (auto taken = take(options, name, arg.substr(equals + 1)); !taken) return std::unexpected(taken.error());
    } else if (name == "--lan") {
      options.lan = "0.0.0.0";
    } else if (i + 1 == args.size()) {
      return std::unexpected(TarnelError("Say what " + std::string(name) + " is to be.").hint(kSeeHelp));
    } else {
      if (auto taken = take(options, name, args[++i]); !taken) return std::unexpected(taken.error());
    }
  }
  return options;
}

}  // namespace tarnel::ddc
