#include "platform/socket_owner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace tarnel::platform {
namespace {

// An address as the table writes it: the address's 32-bit words each in the
// computer's own byte order as 8 upper-case hexadecimal digits, ":" and the
// port as 4.
std::string table_form(const sockaddr_storage& address) {
  char text[64] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    std::uint32_t word = 0;
    std::memcpy(&word, &v4.sin_addr, 4);
    std::snprintf(text, sizeof text, "%08X:%04X", word, ntohs(v4.sin_port));
    return text;
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  std::uint32_t words[4];
  std::memcpy(words, &v6.sin6_addr, 16);
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                ntohs(v6.sin6_port));
  return text;
}

std::optional<uid_t> owner_in(const char* table, const std::string& local, const std::string& remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, their_local, their_remote, state, queues, timer, retransmits;
    long uid = -1;
    fields >> slot >> their_local >> their_remote >> state >> queues >> timer >> retransmits >> uid;
    if (!fields || uid < 0) continue;
    if (their_local == local && their_remote == remote) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> peer_socket_owner(int fd) {
  sockaddr_storage mine{}, theirs{};
  socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) return std::nullopt;
  const char* table = mine.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  // The other end's socket is listed with its own address as local.
  return owner_in(table, table_form(theirs), table_form(mine));
}

}  // namespace tarnel::platform
