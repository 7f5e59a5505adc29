#include "git/addresses.h"

namespace tarnel::git {
namespace {

// Where the host part of an address ends: a path, query or fragment, or the
// end of the address in running text.
bool ends_authority(char c) {
  switch (c) {
    case '/': case '?': case '#': case ' ': case '\t': case '\n': case '\r':
    case '\'': case '"': case '<': case '>': case '`': case '\0':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string redact_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    std::size_t scheme_end = text.find("://", at);
    if (scheme_end == std::string_view::npos) break;
    std::size_t start = scheme_end + 3;
    std::size_t end = start;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    std::string_view authority = text.substr(start, end - start);
    std::size_t last_at = authority.rfind('@');
    out.append(text.substr(at, start - at));
    if (last_at != std::string_view::npos) {
      out.append("***");
      out.append(authority.substr(last_at));
    } else {
      out.append(authority);
    }
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tarnel::git
