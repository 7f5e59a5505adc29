#pragma once
// The user's GitHub picture for the set-up panel. Failures show no
// picture and are not reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::app::setup {

std::optional<std::string> picture_url(std::string_view login, std::uint32_t size);
std::optional<std::string> fetch_picture(std::string_view login, std::uint32_t size);

}  // namespace tarnel::app::setup
