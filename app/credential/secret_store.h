#pragma once
// The Secret Service (through libsecret), holding one password per
// protocol, host and user name. The only place the helper touches it.

#include <optional>
#include <string>

namespace tarnel::app::credential {

struct Entry {
  std::string protocol;
  std::string host;
  std::string username;  // empty: any, when looking up or removing
  std::string password;
};

// The first entry kept for the protocol, host and, when given, user name.
std::optional<Entry> find(const Entry& wanted);
bool keep(const Entry& entry);
bool forget(const Entry& entry);

}  // namespace tarnel::app::credential
