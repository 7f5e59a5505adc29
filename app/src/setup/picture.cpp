/*
 * Builds the address of a user's GitHub picture and has curl fetch it into memory. Every failure,
 * from an unfit login to a timeout, comes out as nullopt.
 */
#include "app/setup/picture.h"

#include <chrono>

#include "app/setup/curl.h"
#include "app/setup/settings.h"

namespace tarnel::app::setup {

namespace {

constexpr std::size_t largest_picture = 4 * 1024 * 1024;

// The login becomes part of a URL path, so a "/" or "?" in it would change the address. GitHub's
// logins have at most 39 characters.
bool is_login(std::string_view login) {
  if (login.empty() || login.size() > 39) return false;
  for (unsigned char c : login) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> picture_url(std::string_view login, std::uint32_t size) {
  if (!is_login(login)) return std::nullopt;
  return github().web + "/" + std::string(login) + ".png?size=" + std::to_string(size);
}

std::optional<std::string> fetch_picture(std::string_view login, std::uint32_t size) {
  auto address = picture_url(login, size);
  if (!address) return std::nullopt;
  // curl's own limit of 30 seconds falls before the 35 of the watch, which is left for a curl that
  // hangs.
  auto ran = process::capture_watched(
      curl({"--fail", "--silent", "--location", "--proto", "=https", "--proto-redir", "=https",
            "--max-filesize", std::to_string(largest_picture), "--max-time", "30", *address}),
      std::nullopt, at_most(std::chrono::seconds(35)), {});
  if (!ran || ran->timed_out || ran->exit_code != 0) return std::nullopt;
  // Counted again because curl may not learn the size before the download.
  if (ran->stdout_bytes.empty() || ran->stdout_bytes.size() > largest_picture) return std::nullopt;
  return std::move(ran->stdout_bytes);
}

}  // namespace tarnel::app::setup
