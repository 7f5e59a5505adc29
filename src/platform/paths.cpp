/*
 * Finds the home folder from the environment or the password database, and compares paths by their
 * parts without touching the disk.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace tarnel::platform {
namespace {

// "a//b/./" gives the parts a and b. A leading "." is kept, so "./a" and "a" differ.
std::vector<std::filesystem::path> parts_of(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (part.empty()) continue;
    if (part == "." && !parts.empty()) continue;
    parts.push_back(part);
  }
  return parts;
}

std::optional<std::filesystem::path> home_from_password_database() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a zero return and a null `found`, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, so the path must copy it before returning.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> user_home() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home);
  return home_from_password_database();
}

bool same_parts(const std::filesystem::path& a, const std::filesystem::path& b) {
  return parts_of(a) == parts_of(b);
}

}  // namespace tarnel::platform
