/*
 * Runs a table of addresses through openable and checks which may leave the app: https with a
 * host, and plain http when the host is the local machine.
 */
#include "app/views/setup/addresses.h"

#include <gtest/gtest.h>

namespace tarnel::app::views::setup {
namespace {

TEST(Openable, OnlyWebPagesLeaveForTheBrowser) {
  struct Case {
    const char* address;
    bool opens;
  };
  const Case cases[] = {
      {"https://github.com/login/device", true},
      {"HTTPS://Example.com:8443/a?b#c", true},
      {"http://127.0.0.1:4000/device", true},
      {"http://localhost/device", true},
      {"http://[::1]:80/", true},
      {"http://127.0.0.1.example.com/", false},
      {"http://user@127.0.0.1@evil.example.com/", false},
      {"http://example.com/device", false},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"x-tolva-helper://open?cmd=sh", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--flag", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(openable(c.address), c.opens) << c.address;
}

}  // namespace
}  // namespace tarnel::app::views::setup
